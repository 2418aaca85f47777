// Opening the library: schema, migrations of older files, repairs and failure texts.
#include "db/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database_peer.h"
#include "db/locked_call.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {

namespace {

using test::raw_exec;
using test::raw_value;
using test::TempLibrary;
using test::unique_temp_dir;

// Opens library files with Database::open and checks through separate SQL reads what the open did
// to them: schema, added columns and indexes, cleaned texts, error messages. Most tests stage a
// state with raw SQL first and open the library afterwards, since the upgrade work runs during the
// open. The later tests keep one handle open while a call throws inside the lock, or while the
// file is deleted, swapped or overwritten, and check what that handle still answers. Column lists
// are compared as one joined text, so a changed column order fails as well as a missing column.
std::string columns_of(const std::filesystem::path& file, const std::string& table) {
  return raw_value(file, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
}

// The sort sits in an inner SELECT because group_concat joins rows in the order they reach it and
// has none of its own. Tables named sqlite_ are left out: SQLite adds such tables itself, for
// example for AUTOINCREMENT.
TEST(DatabaseOpen, creates_missing_folders_and_full_schema) {
  const auto dir = unique_temp_dir("open");
  const auto file = dir / "a" / "b" / "db.sqlite";
  auto db = Database::open(file);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(raw_value(file,
                      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                      "WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "color_tags,custom_tags,file_tags,files,folders,settings,tags");
  EXPECT_EQ(raw_value(file,
                      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                      "WHERE type='index' AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_color_tags_color,idx_file_tags_file,idx_file_tags_tag,idx_file_tags_tag_file,"
            "idx_files_ai,idx_files_display_missing,idx_files_exif_pending,"
            "idx_files_exposure_pending,idx_files_folder,idx_files_folder_mtime,idx_files_lens,"
            "idx_files_lens_untidy,idx_files_listing,idx_files_mtime,idx_files_path,"
            "idx_tag_name");
  // This is the column order of a newly created file. An upgraded file holds its columns in
  // another order, so a query must name its columns and not count on their position.
  EXPECT_EQ(columns_of(file, "files"),
            "id,folder_id,path,display_path,filename,size,mtime,created_at,description,embedding,"
            "ai_processed,rating,lens,focal_length,exif_checked,overexposed,underexposed,"
            "eyes_closed");
  EXPECT_EQ(columns_of(file, "folders"), "id,path,display_path,created_at,last_scan_time");
  EXPECT_EQ(raw_value(file, "PRAGMA journal_mode"), "wal");
  std::filesystem::remove_all(dir);
}

TEST(DatabaseOpen, connection_enforces_foreign_keys_and_syncs_every_commit) {
  TempLibrary lib;
  EXPECT_EQ(DatabaseTestPeer::pragma(lib.db(), "foreign_keys"), 1);
  // FULL: an answered edit survives a power loss.
  EXPECT_EQ(DatabaseTestPeer::pragma(lib.db(), "synchronous"), 2);
}

// The first handle stays open during the second open. The snapshot covers the SQL of every schema
// object and the path texts, so a migration step that runs again and alters either of them shows
// up as a difference.
TEST(DatabaseOpen, second_open_changes_nothing) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  lib.add_file(folder, "a.jpg");
  const std::string before = lib.value("SELECT group_concat(sql, ';') FROM sqlite_master") +
                             lib.value("SELECT group_concat(path || display_path) FROM files");
  auto again = Database::open(lib.file());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(lib.value("SELECT group_concat(sql, ';') FROM sqlite_master") +
                lib.value("SELECT group_concat(path || display_path) FROM files"),
            before);
}

// The hand-written tables lack last_scan_time and display_path on folders, confidence and source
// on file_tags, and the later columns of files. One row in each table shows what existing data
// gets when the columns arrive.
TEST(DatabaseOpen, older_schema_gains_its_columns_with_defaults) {
  const auto dir = unique_temp_dir("old");
  const auto file = dir / "db.sqlite";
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
  // SQLite appends an added column at the end, so display_path comes last here, while in a new
  // file it follows path.
  EXPECT_EQ(columns_of(file, "folders"), "id,path,created_at,last_scan_time,display_path");
  EXPECT_EQ(columns_of(file, "file_tags"), "file_id,tag_id,confidence,source");
  EXPECT_EQ(raw_value(file, "SELECT last_scan_time || '|' || display_path FROM folders"),
            "0|/Photos");
  // quote() turns NULL into the text NULL. Without it a single NULL operand of || would make the
  // whole answer NULL and hide the other columns. The four quoted columns have no value yet, which
  // gives NULL four times in a row, while the two progress columns start at 0.
  EXPECT_EQ(raw_value(file,
                      "SELECT ai_processed || '|' || exif_checked || '|' || "
                      "quote(embedding) || quote(lens) || quote(rating) || "
                      "quote(overexposed) || '|' || display_path || '|' || path FROM files"),
            "0|0|NULLNULLNULLNULL|/Photos/A.jpg|/Photos/A.jpg");
  // A link from before the source column gets 0, the same source that update_tags writes, so a
  // later reset of the AI index leaves it alone. Its confidence becomes 1.0.
  EXPECT_EQ(raw_value(file, "SELECT confidence || '|' || source FROM file_tags"), "1.0|0");
  // Keys keep their letter case: two files may differ only in case on this platform.
  auto photo = (*db)->get_photo(1);
  ASSERT_TRUE(photo.ok());
  EXPECT_EQ((*photo)->path, "/Photos/A.jpg");
  std::filesystem::remove_all(dir);
}

// A library written before the search indexes existed: the open adds them in place, keeps
// every row, and leaves a file that any SQLite tool can still write (no index depends on a
// function only this program registers).
TEST(DatabaseOpen, earlier_library_gains_search_indexes_in_place_and_stays_plain_sqlite) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  // The SQL below addresses these photos as ids 1, 2 and 3, which holds because they are the first
  // rows of a new library. The accented name is needed for the case-folding searches further down.
  for (const char* name : {"Émile.jpg", "b.jpg", "c.jpg"}) lib.add_file(folder, name);
  lib.exec(
      "UPDATE files SET lens='Alpha 50mm', exif_checked=1 WHERE filename='b.jpg';"
      "INSERT INTO tags(name) VALUES('Été');"
      "INSERT INTO file_tags(file_id, tag_id) VALUES(1, 1), (2, 1);"
      "DROP INDEX idx_files_listing; DROP INDEX idx_files_lens;"
      "DROP INDEX idx_file_tags_tag_file; DROP INDEX idx_files_exif_pending;"
      "DROP INDEX idx_files_exposure_pending;");
  // quote() is needed for lens: two of the three photos have none, and group_concat skips NULL, so
  // their rows would drop out of the comparison.
  const std::string rows_sql =
      "SELECT group_concat(id || path || display_path || filename || size || mtime || "
      "exif_checked || quote(lens), ';') FROM files";
  const std::string rows = lib.value(rows_sql);

  // The upgrade runs on a second handle while the first still has the file open, so creating the
  // indexes must work next to another idle connection.
  auto upgraded = Database::open(lib.file());
  ASSERT_TRUE(upgraded.ok()) << upgraded.error();
  EXPECT_EQ(lib.value("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_files_listing', "
                      "'idx_files_lens', 'idx_file_tags_tag_file', 'idx_files_exif_pending', "
                      "'idx_files_exposure_pending')"),
            "5");
  EXPECT_EQ(lib.value(rows_sql), rows);
  EXPECT_EQ(lib.value("PRAGMA integrity_check"), "ok");

  // The queries those indexes serve answer from the upgraded file.
  Database& db = **upgraded;
  auto lenses = db.get_lens_list();
  ASSERT_TRUE(lenses.ok()) << lenses.error();
  EXPECT_THAT(*lenses, ::testing::ElementsAre("Alpha 50mm"));
  auto pending = db.get_exif_pending(10, 0);
  ASSERT_TRUE(pending.ok()) << pending.error();
  // Only b.jpg was marked exif_checked=1, so the other two of the three photos are pending. No
  // photo has exposure flags yet, hence the count of 3 below.
  EXPECT_EQ(pending->size(), 2u);
  auto unexposed = db.count_exposure_pending();
  ASSERT_TRUE(unexposed.ok()) << unexposed.error();
  EXPECT_EQ(*unexposed, 3);
  // SQLite's built-in case folding covers ASCII only, so É matching é depends on the program's own
  // folding. The tag search with the lower-case name checks the same for tags and finds the two
  // linked photos.
  auto by_name = db.search_filename("ÉMILE");
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  ASSERT_EQ(by_name->size(), 1u);
  EXPECT_EQ(by_name->front().filename, "Émile.jpg");
  auto by_tag = db.search_by_tag("été");
  ASSERT_TRUE(by_tag.ok()) << by_tag.error();
  EXPECT_EQ(by_tag->size(), 2u);

  // A plain connection, without this program's functions, writes every indexed column.
  lib.exec(
      "INSERT INTO files(folder_id, path, display_path, filename, size, mtime, created_at)"
      " VALUES(1, '/p/new.jpg', '/p/new.jpg', 'NEW.jpg', 1, 2, 3);"
      "UPDATE files SET lens='Beta', exif_checked=0, filename='B.jpg' WHERE id=2;"
      "INSERT INTO file_tags(file_id, tag_id) VALUES(3, 1);"
      "DELETE FROM files WHERE id=1;");
  // Id 1 was deleted, id 2 renamed to B.jpg, id 3 left as it was and the new row added last. The
  // inner ORDER BY id fixes that order for the joined text.
  EXPECT_EQ(
      lib.value("SELECT group_concat(filename) FROM (SELECT filename FROM files ORDER BY id)"),
      "B.jpg,c.jpg,NEW.jpg");
  // integrity_check also compares index entries with the table rows, so it would report an index
  // that the plain connection's writes had left out of step.
  EXPECT_EQ(lib.value("PRAGMA integrity_check"), "ok");
}

TEST(DatabaseOpen, cleans_lens_texts) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  struct Case {
    std::string stored;
    std::string cleaned;
  };
  // The expected blanks are those of two rounds of turning each pair into one: 4 become 2, then 1;
  // 5 become 3, then 2. The three inner blanks of the fourth case stay because nothing else about
  // that text gets its row picked for cleaning.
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
    // The text goes into the SQL between single quotes, so a new case must not contain a single
    // quote itself.
    lib.exec("UPDATE files SET lens='" + c.stored + "' WHERE id=" + std::to_string(id));
  }
  // Cleaning happens during an open, so the texts have to be stored before this line. The new
  // handle is closed again at the end of the statement.
  ASSERT_TRUE(Database::open(lib.file()).ok());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(lib.value("SELECT lens FROM files WHERE filename='f" + std::to_string(i) + ".jpg'"),
              cases[i].cleaned)
        << cases[i].stored;
  }
}

TEST(DatabaseOpen, reports_failures_as_text) {
  const auto dir = unique_temp_dir("bad");
  const auto junk = dir / "db.sqlite";
  // The temporary stream closes at the end of the statement, so all bytes are in the file before
  // the open. They cover the place of the SQLite header, which is why SQLite rejects the file.
  std::ofstream(junk) << std::string(4096, 'x');
  auto not_db = Database::open(junk);
  ASSERT_FALSE(not_db.ok());
  EXPECT_EQ(not_db.error(), "file is not a database");

  // A regular file where the folder should be.
  auto blocked = Database::open(junk / "inner" / "db.sqlite");
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
  std::filesystem::remove_all(dir);
}

TEST(DatabaseLock, fault_inside_a_method_poisons_every_later_call) {
  TempLibrary lib;
  // The exception raised inside the locked call doesn't reach the test; it comes back as a failed
  // result. From then on the lock counts as poisoned, and even a plain read such as get_setting is
  // refused.
  auto failed = DatabaseTestPeer::throw_inside(lib.db());
  ASSERT_FALSE(failed.ok());
  auto later = lib.db().get_setting("x");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), kPoisonedLock);
  // The poisoned state belongs to the Database and not to the thread that failed, so a call from
  // another thread gets the same error.
  std::thread other([&] {
    auto from_thread = lib.db().set_rating(1, 2);
    ASSERT_FALSE(from_thread.ok());
    EXPECT_EQ(from_thread.error(), kPoisonedLock);
  });
  other.join();
  // An empty id list never looks at the lock.
  auto empty = lib.db().get_photos_by_ids({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// --- the library file under a running program ----------------------------------------------

template <class T>
std::string answer_of(const Result<T>& result) {
  // Turns results of different value types into one kind of text, so that they fit in one list. An
  // edit wrongly accepted then appears as "acknowledged" in the failure message.
  return result.ok() ? "acknowledged" : result.error();
}

TEST(LibraryFile, every_edit_after_the_file_left_its_path_is_refused_and_reads_go_on) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& data)> fault;
  } cases[] = {
      {"data folder deleted", [](const auto& data) { std::filesystem::remove_all(data); }},
      {"another library moved in its place",
       [](const auto& data) {
         // The other library is created beside the data folder, so the rename stays within one
         // file system and replaces db.sqlite in a single step. Its handle is already closed by
         // then, as the temporary result dies with the statement that made it.
         const auto other = data.parent_path() / "other.sqlite";
         ASSERT_TRUE(Database::open(other).ok());
         std::filesystem::rename(other, data / "db.sqlite");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = unique_temp_dir("gone");
    const auto data = dir / "data";
    auto opened = Database::open(data / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    Database& db = **opened;
    const int64_t folder = *db.insert_folder("/p");
    const int64_t id = *db.upsert_file(folder, "/p/a.jpg", "/p/a.jpg", "a.jpg", 1, 1);
    ASSERT_TRUE(db.set_rating(id, 2).ok());  // acknowledged while the file is in place

    c.fault(data);
    const test::LogCapture log;
    // A braced list is evaluated from left to right, so the six edits run one after another. Each
    // takes another kind of write, and all must give the same refusal, while the log gets one line
    // for the lot and not one per edit.
    const std::vector<std::string> answers = {
        answer_of(db.set_rating(id, 5)),
        answer_of(db.update_description(id, "never kept")),
        answer_of(db.set_setting("language", "zh-CN")),
        answer_of(db.insert_folder("/q")),
        answer_of(db.toggle_color_tag({id}, "red")),
        answer_of(db.delete_file(id)),
    };
    EXPECT_THAT(answers, ::testing::Each(std::string(kLibraryFileGone)));
    EXPECT_EQ(log.matching("is no longer the one VORN opened").size(), 1u);
    // What the program shows keeps coming from the file it has open.
    auto photo = db.get_photo(id);
    ASSERT_TRUE(photo.ok()) << photo.error();
    ASSERT_TRUE(photo->has_value());
    // The rating is still the 2 acknowledged before the fault; the refused 5 left no trace in the
    // open file.
    EXPECT_EQ((*photo)->rating, 2);
    opened->reset();
    std::filesystem::remove_all(dir);
  }
}

TEST(LibraryFile, a_smaller_copy_written_over_the_open_file_gives_answers_not_a_crash) {
  const auto dir = unique_temp_dir("shrunk");
  const auto file = dir / "db.sqlite";
  const auto small = dir / "small.sqlite";
  ASSERT_TRUE(Database::open(small).ok());
  // Moves everything into the main file and empties the -wal, because the copy made later takes
  // only small.sqlite itself.
  raw_exec(small, "PRAGMA wal_checkpoint(TRUNCATE)");
  auto opened = Database::open(file);
  ASSERT_TRUE(opened.ok()) << opened.error();
  Database& db = **opened;
  // With memory mapping, touching a page beyond the end of a shortened file raises a signal that
  // kills the process. With ordinary reads the same access comes back as an error SQLite can
  // report.
  EXPECT_EQ(DatabaseTestPeer::pragma(db, "mmap_size"), 0);
  const int64_t folder = *db.insert_folder("/p");
  std::vector<Database::FileUpsert> rows;
  // Each name of over 400 characters is stored three times, as key, display path and filename, so
  // 3000 rows come to more than 3.6 MB and most pages lie beyond the end of the small file.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "photo-" + std::to_string(i) + std::string(400, 'x') + ".jpg";
    rows.push_back({"/p/" + name, "/p/" + name, name, i, i});
  }
  ASSERT_TRUE(db.upsert_files(folder, rows).ok());
  // Through the library's own checkpoint, which waits for the schedule's: another connection's
  // gives up while that one still copies.
  ASSERT_EQ(db.checkpoint().value(), Database::CheckpointReach::kWalEmptied);
  ASSERT_EQ(db.get_all_photos()->size(), 3000u);
  // The size also shows that the pages are in the main file. If they were still in the -wal, reads
  // would be served from there and the overwrite would not touch them.
  ASSERT_GT(std::filesystem::file_size(file), 10 * std::filesystem::file_size(small));

  // A backup restored in place (the same file, truncated and rewritten shorter) while a read
  // is under way, as the grid's, the prewarm's and the AI queue's reads are in the program.
  std::atomic<int> reads{0};
  std::atomic<bool> restored{false};
  std::thread reader([&] {
    // The loop goes on until three reads have ended after the restore was seen. The first of them
    // may have begun before the flag was set, so at least two start on the shortened file.
    while (!restored || reads < 3) {
      (void)db.get_all_photos();
      if (restored) ++reads;
    }
  });
  std::filesystem::copy_file(small, file, std::filesystem::copy_options::overwrite_existing);
  restored = true;
  reader.join();
  // The results are dropped on purpose: an error and an answer are both acceptable here. The calls
  // mix whole listings, a search and a write, so that different parts of the damaged file are
  // visited.
  for (int round = 0; round < 3; ++round) {
    (void)db.get_all_photos();
    (void)db.get_photos(std::nullopt);
    (void)db.search_filename("photo-29");
    (void)db.set_rating(1, 4);
  }
  // Reaching here is the point: the process lives, and the handle still answers.
  EXPECT_TRUE(db.get_setting("x").ok() || !db.get_setting("x").error().empty());
  opened->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn
