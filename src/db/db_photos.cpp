// Photo reads, ratings, descriptions and settings.
#include <string>
#include <unordered_map>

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
  return locked([&](sqlite3* db) {
    Statement statement(db, select_photos(" WHERE id IN (" + placeholders(file_ids.size()) + ")"));
    for (size_t i = 0; i < file_ids.size(); ++i) statement.bind(static_cast<int>(i + 1), file_ids[i]);
    std::unordered_map<int64_t, FileRecord> by_id;
    while (statement.step()) {
      FileRecord record = map_photo_row(statement);
      const int64_t id = record.id;
      by_id.emplace(id, std::move(record));
    }
    std::vector<FileRecord> ordered;
    ordered.reserve(file_ids.size());
    for (int64_t id : file_ids) {
      if (auto found = by_id.find(id); found != by_id.end()) ordered.push_back(found->second);
    }
    return ordered;
  });
}

Result<std::vector<FileRecord>> Database::get_all_photos() {
  return locked([&](sqlite3* db) {
    Statement statement(db, select_photos(" ORDER BY id"));
    return collect_photos(statement);
  });
}

Result<void> Database::set_rating(int64_t file_id, int64_t rating) {
  return locked([&](sqlite3* db) {
    if (rating <= 0) {
      Statement(db, "UPDATE files SET rating = NULL WHERE id=?1").bind(1, file_id).run();
    } else {
      Statement(db, "UPDATE files SET rating=?1 WHERE id=?2").bind(1, rating).bind(2, file_id).run();
    }
  });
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
    exec_batch(db,
               "UPDATE files SET embedding = NULL, ai_processed = 0;"
               "DELETE FROM file_tags WHERE source = 1;");
  });
}

Result<void> Database::reset_reject_metrics() {
  return locked([&](sqlite3* db) {
    exec_batch(db, "UPDATE files SET overexposed = NULL, underexposed = NULL, eyes_closed = NULL;");
  });
}

Result<uint64_t> Database::cleanup_unknown_tags() {
  return locked([&](sqlite3* db) {
    Statement(db,
              "DELETE FROM file_tags WHERE tag_id IN (SELECT id FROM tags WHERE name='unknown' "
              "COLLATE NOCASE) AND file_id IN (SELECT file_id FROM file_tags WHERE tag_id NOT IN "
              "(SELECT id FROM tags WHERE name='unknown' COLLATE NOCASE))")
        .run();
    return changed_rows(db);
  });
}

}  // namespace vorn
