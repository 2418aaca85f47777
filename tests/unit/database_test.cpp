// Opening the library: schema, migrations of older files, repairs and failure texts.
#include "db/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "database_peer.h"
#include "test_library.h"

namespace vorn {

namespace {

using test::raw_exec;
using test::raw_value;
using test::TempLibrary;
using test::unique_temp_dir;

// Lists the columns in table order, read directly from the file and not through the Database
// class.
std::string columns_of(const std::filesystem::path& file, const std::string& table) {
  return raw_value(file, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
}

TEST(DatabaseOpen, creates_missing_folders_and_full_schema) {
  // Neither "a" nor "b" exists yet, so opening has to create both folders before the file.
  const auto dir = unique_temp_dir("open");
  const auto file = dir / "a" / "b" / "db.sqlite";
  auto db = Database::open(file);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(std::filesystem::exists(file));
  // The filter leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
  // brings. The inner query sorts, so the expected text does not depend on the order of creation.
  EXPECT_EQ(raw_value(file,
                      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                      "WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "color_tags,custom_tags,file_tags,files,folders,settings,tags");
  // The prefix leaves out the indexes that SQLite creates itself for UNIQUE and PRIMARY KEY
  // constraints.
  EXPECT_EQ(raw_value(file,
                      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                      "WHERE type='index' AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_color_tags_color,idx_file_tags_file,idx_file_tags_tag,idx_files_ai,"
            "idx_files_display_missing,idx_files_folder,idx_files_folder_mtime,idx_files_lens_"
            "untidy,idx_files_mtime,idx_files_path,idx_tag_name");
  EXPECT_EQ(columns_of(file, "files"),
            "id,folder_id,path,display_path,filename,size,mtime,created_at,description,embedding,"
            "ai_processed,rating,lens,focal_length,exif_checked,overexposed,underexposed,"
            "eyes_closed");
  EXPECT_EQ(columns_of(file, "folders"), "id,path,display_path,created_at,last_scan_time");
  // WAL mode is stored in the database file, so a separate connection can see it.
  EXPECT_EQ(raw_value(file, "PRAGMA journal_mode"), "wal");
  std::filesystem::remove_all(dir);
}

TEST(DatabaseOpen, connection_enforces_foreign_keys_and_syncs_normally) {
  TempLibrary lib;
  // These two settings belong to a connection and are not stored in the file. They have to be
  // asked on the library's own connection, which the peer gives access to.
  EXPECT_EQ(DatabaseTestPeer::pragma(lib.db(), "foreign_keys"), 1);
  EXPECT_EQ(DatabaseTestPeer::pragma(lib.db(), "synchronous"), 1);  // NORMAL
}

TEST(DatabaseOpen, second_open_changes_nothing) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  lib.add_file(folder, "a.jpg");
  // The schema texts and the paths together form the state to compare. Any table or index that was
  // rebuilt differently, or a path that was rewritten, would change this string.
  const std::string before = lib.value("SELECT group_concat(sql, ';') FROM sqlite_master") +
                             lib.value("SELECT group_concat(path || display_path) FROM files");
  // The first connection is still open here, so the second open also has to work beside it.
  auto again = Database::open(lib.file());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(lib.value("SELECT group_concat(sql, ';') FROM sqlite_master") +
                lib.value("SELECT group_concat(path || display_path) FROM files"),
            before);
}

TEST(DatabaseOpen, older_schema_gains_its_columns_with_defaults) {
  const auto dir = unique_temp_dir("old");
  const auto file = dir / "db.sqlite";
  // Builds a library that lacks columns such as last_scan_time, display_path, embedding and
  // confidence. It holds one folder, one file and one tag link, so that the defaults for existing
  // rows can be checked as well.
  raw_exec(file,
           "CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT UNIQUE NOT NULL,"
           " created_at INTEGER NOT NULL);"
           "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INTEGER NOT NULL,"
           " path TEXT UNIQUE NOT NULL, filename TEXT NOT NULL, size INTEGER NOT NULL,"
           " mtime INTEGER NOT NULL, created_at INTEGER NOT NULL,"
           " description TEXT NOT NULL DEFAULT '');"
           "CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " name TEXT UNIQUE NOT NULL COLLATE NOCASE);"
           "CREATE TABLE file_tags (file_id INTEGER NOT NULL, tag_id INTEGER NOT NULL,"
           " PRIMARY KEY(file_id, tag_id));"
           "INSERT INTO folders(path, created_at) VALUES('/Photos', 1);"
           "INSERT INTO files(folder_id, path, filename, size, mtime, created_at)"
           " VALUES(1, '/Photos/A.jpg', 'A.jpg', 1, 2, 3);"
           "INSERT INTO tags(name) VALUES('cat'); INSERT INTO file_tags VALUES(1, 1);");
  auto db = Database::open(file);
  ASSERT_TRUE(db.ok()) << db.error();
  // Added columns end up behind the existing ones, so display_path comes last here, while a newly
  // created folders table has it after path.
  EXPECT_EQ(columns_of(file, "folders"), "id,path,created_at,last_scan_time,display_path");
  EXPECT_EQ(columns_of(file, "file_tags"), "file_id,tag_id,confidence,source");
  // The existing folder counts as never scanned, with time 0, and its display path is filled from
  // its path.
  EXPECT_EQ(raw_value(file, "SELECT last_scan_time || '|' || display_path FROM folders"),
            "0|/Photos");
  // Joining a NULL with || would make the whole result NULL. quote() turns it into the word NULL
  // instead, so four unset columns read as NULLNULLNULLNULL.
  EXPECT_EQ(raw_value(file,
                      "SELECT ai_processed || '|' || exif_checked || '|' || "
                      "quote(embedding) || quote(lens) || quote(rating) || "
                      "quote(overexposed) || '|' || display_path || '|' || path FROM files"),
            "0|0|NULLNULLNULLNULL|/Photos/A.jpg|/Photos/A.jpg");
  // A link from before these columns existed gets full confidence and source 0.
  EXPECT_EQ(raw_value(file, "SELECT confidence || '|' || source FROM file_tags"), "1.0|0");
  // Keys keep their letter case: two files may differ only in case on this platform.
  auto photo = (*db)->get_photo(1);
  // Reads the row through the class as well, which shows that the migrated table works with its
  // normal queries.
  ASSERT_TRUE(photo.ok());
  EXPECT_EQ((*photo)->path, "/Photos/A.jpg");
  std::filesystem::remove_all(dir);
}

TEST(DatabaseOpen, cleans_lens_texts) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  struct Case {
    std::string stored;
    std::string cleaned;
  };
  const Case cases[] = {
      {"\"Alpha, 50mm\"", "Alpha 50mm"},
      {"A    B ", "A B"},    // four blanks become one (after a trim made it selectable)
      {" A     B", "A  B"},  // five blanks become two
      {"A   B", "A   B"},    // an inner run alone does not select the row
      {"Plain", "Plain"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const int64_t id = lib.add_file(folder, "f" + std::to_string(n++) + ".jpg");
    // The texts are written after the library was opened, so they stay uncleaned until the next
    // open.
    lib.exec("UPDATE files SET lens='" + c.stored + "' WHERE id=" + std::to_string(id));
  }
  // Cleaning happens while opening, so one more open is the whole action under test.
  ASSERT_TRUE(Database::open(lib.file()).ok());
  for (int i = 0; i < n; ++i) {
    // The file names f0, f1 and so on tie each row back to its case by index.
    EXPECT_EQ(lib.value("SELECT lens FROM files WHERE filename='f" + std::to_string(i) + ".jpg'"),
              cases[i].cleaned)
        << cases[i].stored;
  }
}

TEST(DatabaseOpen, reports_failures_as_text) {
  const auto dir = unique_temp_dir("bad");
  const auto junk = dir / "db.sqlite";
  // 4096 bytes of "x" lack the header of an SQLite file. The temporary stream is closed at the end
  // of the statement, so the content is on disk before the open below.
  std::ofstream(junk) << std::string(4096, 'x');
  auto not_db = Database::open(junk);
  ASSERT_FALSE(not_db.ok());
  EXPECT_EQ(not_db.error(), "file is not a database");

  // A regular file where the folder should be.
  auto blocked = Database::open(junk / "inner" / "db.sqlite");
  // No folder can be created beneath a regular file, so this fails before a database is reached.
  // The wording is left open and just has to be there.
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
  std::filesystem::remove_all(dir);
}

TEST(DatabaseLock, fault_inside_a_method_poisons_every_later_call) {
  TempLibrary lib;
  // The exception is raised inside a method and comes back as a failed result; what it leaves
  // behind is the poisoned lock checked next.
  auto failed = DatabaseTestPeer::throw_inside(lib.db());
  ASSERT_FALSE(failed.ok());
  auto later = lib.db().get_setting("x");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), kPoisonedLock);
  // The poison belongs to the database and not to the thread that caused it, so a writing call
  // from another thread gets the same text.
  std::thread other([&] {
    auto from_thread = lib.db().set_rating(1, 2);
    // In the lambda a failed ASSERT ends this thread's function and not the test, which goes on to
    // the join.
    ASSERT_FALSE(from_thread.ok());
    EXPECT_EQ(from_thread.error(), kPoisonedLock);
  });
  other.join();
  // An empty id list never looks at the lock.
  auto empty = lib.db().get_photos_by_ids({});
  // This succeeds on the same poisoned database, so a successful call with an empty list says
  // nothing about the state of the lock.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vorn
