// A fresh library file in its own temporary folder, with raw SQL access for fixtures that the
// Database methods cannot produce (old schemas, wrong storage types).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"

namespace vorn::test {

inline std::filesystem::path unique_temp_dir(const std::string& stem) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("vorn-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Opens a second connection to the library file that waits out the program's own writers (a
// backfill or a prewarm may still hold the write lock when a fixture edits the file).
inline sqlite3* open_second_connection(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  return db;
}

// Runs SQL on the library file through a second connection, as another process would.
inline void raw_exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = open_second_connection(file);
  ASSERT_EQ(sqlite3_errcode(db), SQLITE_OK) << sqlite3_errmsg(db);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

// One integer or text answer of a query on the library file (NULL reads as "NULL").
inline std::string raw_value(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = open_second_connection(file);
  sqlite3_stmt* st = nullptr;
  std::string value = "<no row>";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    value = std::string("<error: ") + sqlite3_errmsg(db) + ">";
  } else if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(st, 0);
    value = text ? reinterpret_cast<const char*>(text) : "NULL";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

// Gives every photo of the library file a rating, a description, a tag and a colour label: the
// user's work that a scan must never throw away by mistake.
inline void edit_every_photo(const std::filesystem::path& file) {
  raw_exec(file,
           "UPDATE files SET rating=4, description='kept ' || id;"
           "INSERT OR IGNORE INTO tags(name) VALUES('kept');"
           "INSERT OR IGNORE INTO file_tags(file_id, tag_id) "
           "SELECT id, (SELECT id FROM tags WHERE name='kept') FROM files;"
           "INSERT OR IGNORE INTO color_tags(file_id, color) SELECT id, 'red' FROM files;");
}

// Every photo row with its edits, one "key id rating description tags labels" per row in key
// order: equal texts mean nothing was lost or renumbered.
inline std::string photos_with_edits(const std::filesystem::path& file) {
  return raw_value(
      file,
      "SELECT COALESCE(group_concat(line, ' | '), '') FROM (SELECT f.path || ' ' || f.id || ' ' "
      "|| COALESCE(f.rating, '-') || ' ' || f.description || ' ' || (SELECT COUNT(*) FROM "
      "file_tags t WHERE t.file_id=f.id) || ' ' || (SELECT COUNT(*) FROM color_tags c WHERE "
      "c.file_id=f.id) AS line FROM files f ORDER BY f.path)");
}

// Moves everything in `from` into `to` (made as needed), leaving `from` empty but in place, the
// way an unmounted drive leaves its mount point.
inline void move_contents(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::rename(entry.path(), to / entry.path().filename());
  }
}

// `count` ids far above any photo id of a test library.
inline std::vector<int64_t> unknown_ids(size_t count) {
  std::vector<int64_t> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = 1'000'000'000 + static_cast<int64_t>(i);
  return ids;
}

class TempLibrary {
 public:
  explicit TempLibrary(CheckpointSchedule::Delays checkpoints = {})
      : dir_(unique_temp_dir("db")), file_(dir_ / "db.sqlite") {
    auto opened = Database::open(file_, checkpoints);
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (opened.ok()) db_ = std::move(opened).value();
  }
  ~TempLibrary() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  Database& db() { return *db_; }
  // The handle as background passes hold it.
  const std::shared_ptr<Database>& shared_db() const { return db_; }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& dir() const { return dir_; }
  void exec(const std::string& sql) { raw_exec(file_, sql); }
  std::string value(const std::string& sql) { return raw_value(file_, sql); }

  // Inserts a folder row and returns its id.
  int64_t add_folder(const std::string& path, int64_t created_at = 1000) {
    exec("INSERT INTO folders(path, display_path, created_at) VALUES('" + path + "', '" + path +
         "', " + std::to_string(created_at) + ")");
    return std::stoll(value("SELECT id FROM folders WHERE path='" + path + "'"));
  }

  // Inserts a photo row under `folder_id` and returns its id.
  int64_t add_file(int64_t folder_id, const std::string& name, int64_t mtime = 100) {
    const std::string path = "/photos/" + std::to_string(folder_id) + "/" + name;
    exec("INSERT INTO files(folder_id, path, display_path, filename, size, mtime, created_at) "
         "VALUES(" + std::to_string(folder_id) + ", '" + path + "', '" + path + "', '" + name +
         "', 10, " + std::to_string(mtime) + ", 5)");
    return std::stoll(value("SELECT id FROM files WHERE path='" + path + "'"));
  }

  // Inserts `count` photo rows (paths "/many/ID", files that do not exist) under `folder_id` in
  // one statement; returns their ids, ascending.
  std::vector<int64_t> add_files(int64_t folder_id, int64_t count) {
    const int64_t first = std::stoll(value("SELECT COALESCE(MAX(id), 0) + 1 FROM files"));
    exec(
        "INSERT INTO files(id, folder_id, path, display_path, filename, size, mtime, "
        "created_at) WITH RECURSIVE n(i) AS (SELECT " +
        std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(first + count - 1) + ") SELECT i, " + std::to_string(folder_id) +
        ", '/many/' || i, '/many/' || i, 'x.jpg', 1, 1, 0 FROM n");
    std::vector<int64_t> ids(static_cast<size_t>(count));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = first + static_cast<int64_t>(i);
    return ids;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::shared_ptr<Database> db_;
};

}  // namespace vorn::test
