#include "db/records.h"

#include "db/sqlite.h"

namespace vorn {

const std::string_view PHOTO_COLUMNS =
    "id, folder_id, COALESCE(display_path, path), filename, size, mtime, created_at, "
    "description, ai_processed, (SELECT GROUP_CONCAT(t.name, ',') FROM file_tags ft JOIN tags t "
    "ON t.id = ft.tag_id WHERE ft.file_id = files.id), (SELECT GROUP_CONCAT(color, ',') FROM "
    "color_tags ct WHERE ct.file_id = files.id), lens, focal_length, rating, overexposed, "
    "underexposed, eyes_closed";

const std::string_view PHOTO_COLUMNS_F =
    "f.id, f.folder_id, COALESCE(f.display_path, f.path), f.filename, f.size, f.mtime, "
    "f.created_at, f.description, f.ai_processed, (SELECT GROUP_CONCAT(t.name, ',') FROM "
    "file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = f.id), (SELECT "
    "GROUP_CONCAT(color, ',') FROM color_tags ct WHERE ct.file_id = f.id), f.lens, "
    "f.focal_length, f.rating, f.overexposed, f.underexposed, f.eyes_closed";

namespace {

template <class T>
void put_optional(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

std::vector<std::string> optional_list(const Statement& row, int column) {
  if (row.is_null(column)) return {};
  return split_list(row.text(column));
}

}  // namespace

FileRecord map_photo_row(const Statement& row) {
  FileRecord r;
  r.id = row.integer(0);
  r.folder_id = row.integer(1);
  r.path = row.text(2);
  r.filename = row.text(3);
  r.size = row.integer(4);
  r.mtime = row.integer(5);
  r.created_at = row.integer(6);
  r.description = row.text(7);
  r.ai_processed = static_cast<AiProgress>(row.integer(8));
  r.tags = optional_list(row, 9);
  r.colors = optional_list(row, 10);
  r.lens = row.optional_text(11);
  r.focal_length = row.optional_real(12);
  r.rating = row.optional_integer(13);
  r.overexposed = row.optional_integer(14);
  r.underexposed = row.optional_integer(15);
  r.eyes_closed = row.optional_integer(16);
  return r;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

void to_json(Json& json, const FileRecord& r) {
  json = Json::object();
  json["id"] = r.id;
  json["folder_id"] = r.folder_id;
  json["path"] = r.path;
  json["filename"] = r.filename;
  json["size"] = r.size;
  json["mtime"] = r.mtime;
  json["created_at"] = r.created_at;
  json["description"] = r.description;
  json["ai_processed"] = static_cast<int64_t>(r.ai_processed);
  if (r.score) json["score"] = float_for_json(*r.score);
  json["tags"] = r.tags;
  if (!r.colors.empty()) json["colors"] = r.colors;
  put_optional(json, "lens", r.lens);
  put_optional(json, "focal_length", r.focal_length);
  put_optional(json, "rating", r.rating);
  put_optional(json, "overexposed", r.overexposed);
  put_optional(json, "underexposed", r.underexposed);
  put_optional(json, "eyes_closed", r.eyes_closed);
}

void to_json(Json& json, const FolderRecord& r) {
  json = Json{{"id", r.id},
              {"path", r.path},
              {"created_at", r.created_at},
              {"photo_count", r.photo_count},
              {"last_scan_time", r.last_scan_time}};
}

void to_json(Json& json, const CustomTagRecord& r) {
  json = Json{{"id", r.id},
              {"name", r.name},
              {"threshold", r.threshold},
              {"ref_count", r.ref_count},
              {"enabled", r.enabled},
              {"photo_count", r.photo_count}};
}

void to_json(Json& json, const FileTagRecord& r) {
  json = Json{
      {"name", r.name}, {"confidence", r.confidence}, {"source", static_cast<int64_t>(r.source)}};
}

}  // namespace vorn
