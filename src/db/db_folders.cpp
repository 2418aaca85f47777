// Folders and the file index: the rows the scanner keeps in step with the disk.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/background_commit.h"
#include "db/database.h"
#include "db/locked_call.h"
#include "utils/path_key.h"
#include "utils/unix_time.h"

namespace vorn {

namespace {

// Keys per DELETE in remove_missing_files: one statement (and one commit) per chunk instead of
// per row, while staying far below SQLite's bound-parameter limit.
constexpr size_t kDeleteChunk = 500;

// Rows per upsert statement. SQLite journals every page a statement touches (an upsert may
// abort part-way); one statement over many rows journals each page once instead of once per
// row, which made the per-row statement cost most of a first scan.
constexpr size_t kUpsertRows = 50;
// Parameters of one row of the upsert statement.
constexpr size_t kUpsertColumns = 7;

// A refreshed row whose size or mtime differ holds another picture: its embedding and analysis
// results belong to the old content and must go, or search, AI tagging and the reject view
// keep describing a picture that is no longer there. Inside DO UPDATE SET, files.<column> is
// the stored row's value, excluded.<column> the new one. The rows of one statement are
// written in the order listed, each seeing the ones before it, as separate statements would.
std::string upsert_files_sql(size_t rows) {
  std::string sql =
      "INSERT INTO files(folder_id, path, display_path, filename, size, mtime, created_at, "
      "ai_processed) VALUES";
  // Plain "?" numbers each parameter one past the last: numbered ones would cost the parser a
  // search through every name before them.
  for (size_t row = 0; row < rows; ++row)
    sql += row == 0 ? "(?,?,?,?,?,?,?,0)" : ",(?,?,?,?,?,?,?,0)";
  sql +=
      " ON CONFLICT(path) DO UPDATE SET folder_id=excluded.folder_id, "
      "display_path=excluded.display_path, filename=excluded.filename, size=excluded.size, "
      "mtime=excluded.mtime, ai_processed=0, exif_checked=0";
  for (const char* column : {"embedding", "overexposed", "underexposed", "eyes_closed"}) {
    sql += ", ";
    sql += column;
    sql += "=CASE WHEN files.size=excluded.size AND files.mtime=excluded.mtime THEN files.";
    sql += column;
    sql += " ELSE NULL END";
  }
  // RETURNING answers the id for an insert and for a refresh alike, in no promised order:
  // the key says which row each id belongs to.
  return sql + " RETURNING path, id";
}

// The id of the folder whose key is `key`; "Query returned no rows" when there is none.
int64_t folder_id_by_key(sqlite3* db, std::string_view key) {
  Statement statement(db, "SELECT id FROM folders WHERE path=?1");
  statement.bind(1, key);
  if (!statement.step()) throw SqliteError(std::string(kNoRows));
  return statement.integer(0);
}

}  // namespace

Result<int64_t> Database::insert_folder(std::string_view path) {
  return locked([&](sqlite3* db) {
    const std::string key = normalize_path(std::filesystem::path(path));
    Statement(db,
              "INSERT OR IGNORE INTO folders(path, display_path, created_at, last_scan_time) "
              "VALUES(?1, ?2, ?3, 0)")
        .bind(1, key)
        .bind(2, path)
        .bind(3, unix_now())
        .run();
    return folder_id_by_key(db, key);
  });
}

Result<std::vector<FolderRecord>> Database::get_folders() {
  return locked([&](sqlite3* db) {
    // Each folder's count comes from its own range of idx_files_folder, which holds nothing
    // but the keys: a join grouped by folder reads every file row instead, and "scan_folders"
    // lists the folders before every scan.
    Statement statement(db,
                        "SELECT f.id, COALESCE(f.display_path, f.path) AS path, f.created_at, "
                        "f.last_scan_time, "
                        "(SELECT COUNT(*) FROM files fi WHERE fi.folder_id = f.id) AS cnt "
                        "FROM folders f ORDER BY f.created_at DESC");
    std::vector<FolderRecord> folders;
    while (statement.step()) {
      folders.push_back(FolderRecord{.id = statement.integer(0),
                                     .path = statement.text(1),
                                     .created_at = statement.integer(2),
                                     .photo_count = statement.integer(4),
                                     .last_scan_time = statement.integer(3)});
    }
    return folders;
  });
}

Result<bool> Database::has_folder(int64_t folder_id) {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT 1 FROM folders WHERE id=?1");
    statement.bind(1, folder_id);
    return statement.step();
  });
}

Result<std::vector<std::pair<int64_t, std::string>>> Database::get_folder_keys() {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT id, path FROM folders");
    std::vector<std::pair<int64_t, std::string>> keys;
    while (statement.step()) keys.emplace_back(statement.integer(0), statement.text(1));
    return keys;
  });
}

Result<FileIndex> Database::get_folder_file_stats(int64_t folder_id) {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT path, size, mtime FROM files WHERE folder_id=?1");
    statement.bind(1, folder_id);
    FileIndex index;
    while (statement.step()) {
      index.add(statement.text_view(0), statement.integer(1), statement.integer(2));
    }
    return index;
  });
}

Result<std::vector<std::string>> Database::get_folder_file_paths(int64_t folder_id) {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT path FROM files WHERE folder_id=?1");
    statement.bind(1, folder_id);
    std::vector<std::string> paths;
    while (statement.step()) paths.push_back(statement.text(0));
    return paths;
  });
}

Result<std::vector<std::string>> Database::get_folder_display_paths(int64_t folder_id) {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT COALESCE(display_path, path) FROM files WHERE folder_id=?1");
    statement.bind(1, folder_id);
    std::vector<std::string> paths;
    while (statement.step()) paths.push_back(statement.text(0));
    return paths;
  });
}

Result<int64_t> Database::upsert_file(int64_t folder_id, std::string_view path_key,
                                      std::string_view display_path, std::string_view filename,
                                      int64_t size, int64_t mtime) {
  auto ids = upsert_files(folder_id, {FileUpsert{.path_key = std::string(path_key),
                                                 .display_path = std::string(display_path),
                                                 .filename = std::string(filename),
                                                 .size = size,
                                                 .mtime = mtime}});
  if (!ids) return std::move(ids).take_error();
  return ids->front();
}

Result<std::vector<int64_t>> Database::upsert_files(int64_t folder_id,
                                                    const std::vector<FileUpsert>& files) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    std::vector<int64_t> ids;
    if (files.empty()) return ids;
    ids.reserve(files.size());
    const int64_t now = unix_now();
    in_transaction(db, [&] {
      std::optional<Statement> full;
      // By views of the chunk's own keys, which outlive the rows read back: no key is copied.
      std::unordered_map<std::string_view, std::optional<int64_t>> chunk_ids;
      for (size_t start = 0; start < files.size(); start += kUpsertRows) {
        const size_t count = std::min(kUpsertRows, files.size() - start);
        std::optional<Statement> last;
        std::optional<Statement>& upsert = count == kUpsertRows ? full : last;
        if (!upsert) {
          upsert.emplace(db, upsert_files_sql(count));
        } else {
          upsert->reset();
        }
        for (size_t row = 0; row < count; ++row) {
          const FileUpsert& file = files[start + row];
          const int first = static_cast<int>(row * kUpsertColumns + 1);
          upsert->bind(first, folder_id)
              .bind(first + 1, std::string_view(file.path_key))
              .bind(first + 2, std::string_view(file.display_path))
              .bind(first + 3, std::string_view(file.filename))
              .bind(first + 4, file.size)
              .bind(first + 5, file.mtime)
              .bind(first + 6, now);
        }
        // A key listed twice is inserted, then refreshed: one row, so one id for both.
        chunk_ids.clear();
        for (size_t row = 0; row < count; ++row) chunk_ids[files[start + row].path_key];
        while (upsert->step()) {
          const auto found = chunk_ids.find(upsert->text_view(0));
          if (found != chunk_ids.end()) found->second = upsert->integer(1);
        }
        for (size_t row = 0; row < count; ++row) {
          const std::optional<int64_t> id = chunk_ids[files[start + row].path_key];
          if (!id) throw SqliteError(std::string(kNoRows));
          ids.push_back(*id);
        }
      }
    });
    return ids;
  });
}

Result<uint64_t> Database::remove_missing_files(int64_t folder_id,
                                                const std::vector<std::string>& missing_keys) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    // A listed row that has moved to another folder since the scan read it (an upsert from a
    // scan of an overlapping folder) is that folder's now, and stays.
    uint64_t deleted = 0;
    for (size_t start = 0; start < missing_keys.size(); start += kDeleteChunk) {
      const size_t count = std::min(kDeleteChunk, missing_keys.size() - start);
      Statement deleting(
          db, "DELETE FROM files WHERE folder_id=?1 AND path IN (" + placeholders(count) + ")");
      deleting.bind(1, folder_id);
      for (size_t i = 0; i < count; ++i) {
        deleting.bind(static_cast<int>(i + 2), std::string_view(missing_keys[start + i]));
      }
      deleting.run();
      deleted += changed_rows(db);
    }
    return deleted;
  });
}

Result<void> Database::set_last_scan_time(int64_t folder_id, int64_t time) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    Statement(db, "UPDATE folders SET last_scan_time=?1 WHERE id=?2")
        .bind(1, time)
        .bind(2, folder_id)
        .run();
  });
}

Result<void> Database::remove_folder(int64_t folder_id) {
  return locked([&](sqlite3* db) {
    Statement(db, "DELETE FROM folders WHERE id=?1").bind(1, folder_id).run();
  });
}

namespace {

void delete_file_rows(sqlite3* db, std::span<const int64_t> file_ids) {
  for_each_id_chunk(db, file_ids, "DELETE FROM files WHERE id", "", 0,
                    [](Statement& remove) { remove.run(); });
}

}  // namespace

Result<void> Database::delete_file(int64_t file_id) {
  return locked([&](sqlite3* db) { delete_file_rows(db, std::span(&file_id, 1)); });
}

Result<void> Database::delete_files(const std::vector<int64_t>& file_ids) {
  if (file_ids.empty()) return {};
  const std::vector<int64_t> photos = distinct_ids(file_ids);
  return locked([&](sqlite3* db) { in_transaction(db, [&] { delete_file_rows(db, photos); }); });
}

}  // namespace vorn
