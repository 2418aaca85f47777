// Photo search queries: substring matches on file name, display path, tag name and description.
//
// Names and tags are compared by the search's case rule (utils/case_fold.h) on both sides, the
// stored side through the connection's functions of db/case_fold_sql.h. The name and tag searches
// pick their photos from narrow indexes first and read the 500 full rows after: every row of
// `files` carries its embedding, so a search that tests each full row reads the whole table.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/locked_call.h"
#include "utils/case_fold.h"

namespace vorn {

namespace {

constexpr int64_t kSearchLimit = 500;

// "%query%" with the query's own "%" and "_" left as wildcards (no ESCAPE clause).
std::string substring_pattern(std::string_view query) {
  std::string pattern = "%";
  pattern += query;
  pattern += '%';
  return pattern;
}

// Maps every row in the order SQLite returns them; the first row that fails to map fails the
// whole search. A row's column `copies_column`, when given, says how many times it is listed.
std::vector<FileRecord> collect_records(Statement& statement, int copies_column = -1) {
  std::vector<FileRecord> records;
  while (records.size() < static_cast<size_t>(kSearchLimit) && statement.step()) {
    const FileRecord record = map_photo_row(statement);
    const int64_t copies =
        copies_column < 0 ? 1 : std::max<int64_t>(statement.integer(copies_column), 1);
    for (int64_t i = 0; i < copies && records.size() < static_cast<size_t>(kSearchLimit); ++i) {
      records.push_back(record);
    }
  }
  return records;
}

// Photos of the tags `matching_tags` selects (?1 its argument), newest first, ties by id as
// idx_files_mtime holds them. The "+" keeps the planner on that index: it walks the newest
// photos and stops at the 500th linked one instead of reading every linked row and sorting.
std::string tagged_photos_sql(std::string_view matching_tags, bool with_link_count) {
  std::string sql = "SELECT ";
  sql += PHOTO_COLUMNS_F;
  if (with_link_count) {
    sql +=
        ", (SELECT COUNT(*) FROM file_tags links WHERE links.file_id = f.id AND links.tag_id IN (";
    sql += matching_tags;
    sql += "))";
  }
  sql +=
      " FROM files f WHERE +f.id IN (SELECT hit.file_id FROM file_tags hit WHERE hit.tag_id IN (";
  sql += matching_tags;
  sql += ")) ORDER BY f.mtime DESC, f.id LIMIT " + std::to_string(kSearchLimit);
  return sql;
}

}  // namespace

Result<std::vector<FileRecord>> Database::search_filename(std::string_view query) {
  return locked([&](sqlite3* db) {
    // The inner select reads idx_files_listing only; "+mtime" keeps it from walking
    // idx_files_mtime, which would read each full row to test its name.
    std::string sql = "SELECT ";
    sql += PHOTO_COLUMNS;
    sql +=
        " FROM files WHERE id IN (SELECT id FROM files WHERE folded_like(?1, filename) "
        "OR folded_like(?1, COALESCE(display_path, path)) ORDER BY +mtime DESC, id "
        "LIMIT " +
        std::to_string(kSearchLimit) + ") ORDER BY mtime DESC, id";
    Statement statement(db, sql);
    statement.bind(1, substring_pattern(fold_for_search(query)));
    return collect_records(statement);
  });
}

Result<std::vector<FileRecord>> Database::search_by_tag(std::string_view query) {
  return locked([&](sqlite3* db) {
    // Tag names are few: each is folded as it is compared.
    Statement exact(db, tagged_photos_sql("SELECT id FROM tags WHERE fold_for_search(name) = ?1 "
                                          "COLLATE NOCASE",
                                          false));
    exact.bind(1, fold_for_search(query));
    std::vector<FileRecord> found = collect_records(exact);
    if (!found.empty()) return found;
    // One record per link to a matching tag: a photo with two such tags is listed twice, and
    // both count towards the 500.
    Statement partial(db,
                      tagged_photos_sql("SELECT id FROM tags WHERE folded_like(?1, name)", true));
    partial.bind(1, substring_pattern(fold_for_search(query)));
    return collect_records(partial, kPhotoColumnCount);
  });
}

Result<std::vector<FileRecord>> Database::search_description(std::string_view query) {
  return locked([&](sqlite3* db) {
    std::string sql = "SELECT ";
    sql += PHOTO_COLUMNS;
    sql += " FROM files WHERE description LIKE ?1 ORDER BY mtime DESC LIMIT 500";
    Statement statement(db, sql);
    statement.bind(1, substring_pattern(query));
    return collect_records(statement);
  });
}

}  // namespace vorn
