// Photo search queries: substring matches on file name, display path, tag name and description.
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/locked_call.h"

namespace vorn {

namespace {

constexpr std::string_view kTagJoin =
    "FROM files f JOIN file_tags ft ON ft.file_id = f.id JOIN tags t ON t.id = ft.tag_id ";

// "%query%" with the query's own "%" and "_" left as wildcards (no ESCAPE clause).
std::string substring_pattern(std::string_view query) {
  std::string pattern = "%";
  pattern += query;
  pattern += '%';
  return pattern;
}

// Runs "SELECT <columns> <tail>" with ?1 bound to `argument` and maps every row in the order
// SQLite returns them; the first row that fails to map fails the whole search.
std::vector<FileRecord> select_records(sqlite3* db, std::string_view columns, std::string_view tail,
                                       std::string_view argument) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += ' ';
  sql += tail;
  Statement statement(db, sql);
  statement.bind(1, argument);
  std::vector<FileRecord> records;
  while (statement.step()) records.push_back(map_photo_row(statement));
  return records;
}

}  // namespace

Result<std::vector<FileRecord>> Database::search_filename(std::string_view query) {
  return locked([&](sqlite3* db) {
    return select_records(db, PHOTO_COLUMNS,
                          "FROM files WHERE filename LIKE ?1 OR COALESCE(display_path, path) LIKE "
                          "?1 ORDER BY mtime DESC LIMIT 500",
                          substring_pattern(query));
  });
}

Result<std::vector<FileRecord>> Database::search_by_tag(std::string_view query) {
  return locked([&](sqlite3* db) {
    std::vector<FileRecord> exact = select_records(
        db, PHOTO_COLUMNS_F,
        std::string(kTagJoin) + "WHERE t.name = ?1 COLLATE NOCASE ORDER BY f.mtime DESC LIMIT 500",
        query);
    if (!exact.empty()) return exact;
    // No DISTINCT: a photo linked to two matching tags is listed twice; both rows count
    // towards the 500.
    return select_records(
        db, PHOTO_COLUMNS_F,
        std::string(kTagJoin) + "WHERE t.name LIKE ?1 ORDER BY f.mtime DESC LIMIT 500",
        substring_pattern(query));
  });
}

Result<std::vector<FileRecord>> Database::search_description(std::string_view query) {
  return locked([&](sqlite3* db) {
    return select_records(db, PHOTO_COLUMNS,
                          "FROM files WHERE description LIKE ?1 ORDER BY mtime DESC LIMIT 500",
                          substring_pattern(query));
  });
}

}  // namespace vorn
