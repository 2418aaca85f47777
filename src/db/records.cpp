#include "db/records.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

#include "db/sqlite.h"
#include "utils/logging.h"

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

// Reads the fields of one row, each value of an unexpected storage type (written by another
// tool or an older version) as its field's default, noting the column. One odd value must not
// cost the whole list its answer, nor the photo its place in the grid.
class TolerantRow {
 public:
  explicit TolerantRow(const Statement& row) : row_(row) {}

  int64_t integer(int column) {
    return value(column, {SQLITE_INTEGER}, &Statement::integer).value_or(0);
  }
  std::optional<int64_t> optional_integer(int column) {
    return value(column, {SQLITE_INTEGER}, &Statement::integer);
  }
  std::optional<double> optional_real(int column) {
    return value(column, {SQLITE_INTEGER, SQLITE_FLOAT}, &Statement::real);
  }
  // Text that is not valid UTF-8 still fails: it could not be sent to the interface at all.
  std::optional<std::string> optional_text(int column) {
    return value(column, {SQLITE_TEXT}, &Statement::text);
  }
  std::string text(int column) { return optional_text(column).value_or(std::string()); }

  // One warning for the row, naming every odd column.
  void report(int64_t id) const {
    if (odd_.empty()) return;
    log_warn(log_target::kVorn, "photo {}: unexpected stored value in {}, read as the default", id,
             odd_);
  }

 private:
  // The column's value read by `read` when stored as one of `types`; absent for NULL and,
  // noted, for any other type.
  template <class T>
  std::optional<T> value(int column, std::initializer_list<int> types,
                         T (Statement::*read)(int) const) {
    const int type = row_.column_type(column);
    if (type == SQLITE_NULL) return std::nullopt;
    if (std::find(types.begin(), types.end(), type) != types.end()) return (row_.*read)(column);
    note(column);
    return std::nullopt;
  }

  void note(int column) {
    const char* name = row_.column_name(column);
    if (!odd_.empty()) odd_ += ", ";
    odd_ += name ? name : std::to_string(column);
  }

  const Statement& row_;
  std::string odd_;
};

}  // namespace

FileRecord map_photo_row(const Statement& row) {
  TolerantRow read(row);
  FileRecord r;
  r.id = row.integer(0);  // the rowid: always an integer
  r.folder_id = read.integer(1);
  r.path = read.text(2);
  r.filename = read.text(3);
  r.size = read.integer(4);
  r.mtime = read.integer(5);
  r.created_at = read.integer(6);
  r.description = read.text(7);
  r.ai_processed = static_cast<AiProgress>(read.integer(8));
  r.tags = optional_list(row, 9);  // built by GROUP_CONCAT: text or NULL
  r.colors = optional_list(row, 10);
  r.lens = read.optional_text(11);
  r.focal_length = read.optional_real(12);
  r.rating = read.optional_integer(13);
  r.overexposed = read.optional_integer(14);
  r.underexposed = read.optional_integer(15);
  r.eyes_closed = read.optional_integer(16);
  read.report(r.id);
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
