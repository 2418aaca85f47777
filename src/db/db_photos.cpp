// Photo reads, ratings, descriptions and settings.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/locked_call.h"

namespace vorn {

namespace {

std::string select_photos(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += PHOTO_COLUMNS;
  sql += " FROM files";
  sql += tail;
  return sql;
}

// The photo grid's page: newest first, at most this many records.
constexpr size_t kGridLimit = 2000;

std::string grid_order() { return " ORDER BY mtime DESC LIMIT " + std::to_string(kGridLimit); }

// `expected_rows` is reserved up front. Grown by doubling, a 2000-record list copied every
// record into ever larger fresh blocks, and faulting in those new pages cost more than reading
// the rows (a 2000-photo grid took about twice as long). A short list touches only the pages
// it fills.
// A rating of 0 or less is stored as NULL: no rating.
void write_rating(sqlite3* db, std::span<const int64_t> file_ids, int64_t rating) {
  for_each_id_chunk(db, file_ids, "UPDATE files SET rating = ?1 WHERE id", "", 1,
                    [&](Statement& update) {
                      if (rating <= 0) {
                        update.bind_null(1);
                      } else {
                        update.bind(1, rating);
                      }
                      update.run();
                    });
}

std::vector<FileRecord> collect_photos(Statement& statement, size_t expected_rows = 0) {
  std::vector<FileRecord> records;
  records.reserve(expected_rows);
  while (statement.step()) records.push_back(map_photo_row(statement));
  return records;
}

}  // namespace

Result<std::vector<FileRecord>> Database::get_photos(std::optional<int64_t> folder_id) {
  return locked([&](sqlite3* db) {
    if (folder_id) {
      Statement statement(db, select_photos(" WHERE folder_id=?1" + grid_order()));
      statement.bind(1, *folder_id);
      return collect_photos(statement, kGridLimit);
    }
    Statement statement(db, select_photos(grid_order()));
    return collect_photos(statement, kGridLimit);
  });
}

Result<std::optional<FileRecord>> Database::get_photo(int64_t file_id) {
  return locked([&](sqlite3* db) -> std::optional<FileRecord> {
    Statement statement(db, select_photos(" WHERE id=?1"));
    statement.bind(1, file_id);
    if (!statement.step()) return std::nullopt;
    return map_photo_row(statement);
  });
}

Result<std::vector<FileRecord>> Database::get_photos_by_ids(const std::vector<int64_t>& file_ids) {
  if (file_ids.empty()) return std::vector<FileRecord>{};
  const std::vector<int64_t> wanted = distinct_ids(file_ids);
  std::unordered_map<int64_t, FileRecord> by_id;
  // The lock is taken per chunk: a long list must not hold up every other caller.
  for (size_t start = 0; start < wanted.size(); start += kIdChunk) {
    const auto chunk = std::span(wanted).subspan(start, std::min(kIdChunk, wanted.size() - start));
    Result<void> read = locked([&](sqlite3* db) {
      for_each_id_chunk(db, chunk, select_photos(" WHERE id"), "", 0, [&](Statement& statement) {
        while (statement.step()) {
          FileRecord record = map_photo_row(statement);
          const int64_t id = record.id;
          by_id.emplace(id, std::move(record));
        }
      });
    });
    if (!read) return std::move(read).take_error();
  }
  std::vector<FileRecord> ordered;
  ordered.reserve(file_ids.size());
  for (int64_t id : file_ids) {
    if (auto found = by_id.find(id); found != by_id.end()) ordered.push_back(found->second);
  }
  return ordered;
}

Result<std::vector<FileRecord>> Database::get_all_photos() {
  return locked([&](sqlite3* db) {
    Statement statement(db, select_photos(" ORDER BY id"));
    return collect_photos(statement);
  });
}

Result<void> Database::set_rating(int64_t file_id, int64_t rating) {
  return locked([&](sqlite3* db) { write_rating(db, std::span(&file_id, 1), rating); });
}

Result<void> Database::set_ratings(const std::vector<int64_t>& file_ids, int64_t rating) {
  if (file_ids.empty()) return {};
  const std::vector<int64_t> photos = distinct_ids(file_ids);
  return locked(
      [&](sqlite3* db) { in_transaction(db, [&] { write_rating(db, photos, rating); }); });
}

Result<void> Database::update_description(int64_t file_id, std::string_view description) {
  return locked([&](sqlite3* db) {
    Statement(db, "UPDATE files SET description=?1 WHERE id=?2")
        .bind(1, description)
        .bind(2, file_id)
        .run();
  });
}

Result<std::optional<std::string>> Database::get_setting(std::string_view key) {
  return locked([&](sqlite3* db) -> std::optional<std::string> {
    Statement statement(db, "SELECT value FROM settings WHERE key=?1");
    statement.bind(1, key);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
  });
}

Result<void> Database::set_setting(std::string_view key, std::string_view value) {
  return locked([&](sqlite3* db) {
    Statement(db,
              "INSERT INTO settings(key, value) VALUES(?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET value=excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
  });
}

// ---- Start-up resets ----------------------------------------------------------------------

Result<void> Database::reset_ai_index() {
  return locked([&](sqlite3* db) {
    in_transaction(db, [&] {
      exec_batch(db,
                 "UPDATE files SET embedding = NULL, ai_processed = 0;"
                 "DELETE FROM file_tags WHERE source = 1;");
    });
  });
}

Result<void> Database::reset_reject_metrics() {
  return locked([&](sqlite3* db) {
    exec_batch(db, "UPDATE files SET overexposed = NULL, underexposed = NULL, eyes_closed = NULL;");
  });
}

Result<uint64_t> Database::cleanup_unknown_tags() {
  return locked([&](sqlite3* db) {
    // Driven by the "unknown" links (the tag index finds them) with one primary-key probe each
    // for another link of the photo: the cost follows the placeholder links, not the library.
    // Listing every photo with another tag first read the whole link table at every start.
    Statement(
        db,
        "DELETE FROM file_tags WHERE tag_id IN (SELECT id FROM tags WHERE "
        "name='unknown' COLLATE NOCASE) AND EXISTS (SELECT 1 FROM file_tags AS other WHERE "
        "other.file_id = file_tags.file_id AND other.tag_id NOT IN (SELECT id FROM tags WHERE "
        "name='unknown' COLLATE NOCASE))")
        .run();
    return changed_rows(db);
  });
}

}  // namespace vorn
