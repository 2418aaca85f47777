// Folders and the file index: registering folders, the scanner's file rows and their pruning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/database.h"
#include "test_library.h"
#include "utils/path_key.h"

namespace vorn {
namespace {

using test::TempLibrary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Whole seconds since the Unix epoch, the unit of created_at. Tests read it before and after a
// call and expect the stored time to lie between the two, ends included.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Unwraps a result by moving its value out. A failure is recorded but does not stop the test,
// which goes on with an empty T{}; a test that indexes into a returned list must therefore assert
// its size first.
template <class T>
T value_of(Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? std::move(result).value() : T{};
}

void expect_ok(const Result<void>& result) { EXPECT_TRUE(result.ok()) << result.error(); }

// The number comes back as text, so it is compared with "1" and not 1. The default condition "1"
// is true for every row; table and condition are pasted into the SQL unescaped.
std::string count(TempLibrary& lib, const std::string& table, const std::string& where = "1") {
  return lib.value("SELECT COUNT(*) FROM " + table + " WHERE " + where);
}

// ---- Folders ----------------------------------------------------------------------------------

TEST(InsertFolder, same_key_returns_first_registration_unchanged) {
  TempLibrary lib;
  const int64_t before = now_seconds();
  const int64_t id = value_of(lib.db().insert_folder("/photos/Trip"));
  EXPECT_GE(std::stoll(lib.value("SELECT created_at FROM folders")), before);
  EXPECT_LE(std::stoll(lib.value("SELECT created_at FROM folders")), now_seconds());
  // A value far from the present makes a rewrite visible. Without it, a second registration within
  // the same second would store the same time and go unnoticed.
  lib.exec("UPDATE folders SET created_at = 7");

  EXPECT_EQ(value_of(lib.db().insert_folder("/photos/Trip")), id);
  EXPECT_EQ(value_of(lib.db().insert_folder("/photos/Trip///")), id);  // trailing separators
  EXPECT_EQ(count(lib, "folders"), "1");
  // Neither the repeat nor the spelling with trailing separators replaced the display path or the
  // creation time.
  EXPECT_EQ(lib.value("SELECT display_path || ' ' || created_at FROM folders"), "/photos/Trip 7");

  // Keys keep letter case on this platform: another case is another folder.
  EXPECT_NE(value_of(lib.db().insert_folder("/photos/trip")), id);
}

TEST(InsertFolder, relative_path_gets_absolute_key_and_keeps_its_text_as_display_path) {
  TempLibrary lib;
  const int64_t id = value_of(lib.db().insert_folder("relative/it's"));
  // The absolute key depends on the working directory, so the expected value is computed rather
  // than written out. The apostrophe in the name would break a statement that had the path pasted
  // into it.
  const std::string key = normalize_path(std::filesystem::path("relative/it's"));
  ASSERT_TRUE(std::filesystem::path(key).is_absolute()) << key;
  auto keys = value_of(lib.db().get_folder_keys());
  EXPECT_THAT(keys, ElementsAre(Pair(id, key)));
  auto folders = value_of(lib.db().get_folders());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, "relative/it's");
}

TEST(GetFolders, lists_newest_first_with_photo_counts_and_scan_times) {
  TempLibrary lib;
  EXPECT_THAT(value_of(lib.db().get_folders()), IsEmpty());

  // The second argument is the creation time. The older folder is added first, so a list in
  // insertion order would fail the newest-first checks below.
  const int64_t old_folder = lib.add_folder("/old", 10);
  const int64_t new_folder = lib.add_folder("/new", 20);
  lib.exec("UPDATE folders SET display_path = NULL WHERE id = " + std::to_string(new_folder));
  lib.add_file(old_folder, "a.jpg");
  lib.add_file(old_folder, "b.jpg");
  expect_ok(lib.db().set_last_scan_time(old_folder, 12345));

  auto folders = value_of(lib.db().get_folders());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].id, new_folder);
  EXPECT_EQ(folders[0].path, "/new");  // the key stands in for a missing display path
  EXPECT_EQ(folders[0].created_at, 20);
  // A folder without files must still be listed, with a count of 0; a query that joined only
  // matching files would lose it. A folder that was not scanned yet reports 0 as its scan time.
  EXPECT_EQ(folders[0].photo_count, 0);
  EXPECT_EQ(folders[0].last_scan_time, 0);
  EXPECT_EQ(folders[1].id, old_folder);
  EXPECT_EQ(folders[1].photo_count, 2);
  EXPECT_EQ(folders[1].last_scan_time, 12345);
}

TEST(GetFolderKeys, answers_keys_not_display_paths) {
  TempLibrary lib;
  // The key drops the trailing separator and keeps the capital letter: "/x/Y/" becomes "/x/Y".
  const int64_t a = value_of(lib.db().insert_folder("/x/Y/"));
  const int64_t b = value_of(lib.db().insert_folder("/z"));
  EXPECT_THAT(value_of(lib.db().get_folder_keys()),
              UnorderedElementsAre(Pair(a, "/x/Y"), Pair(b, "/z")));
}

TEST(RemoveFolder, takes_files_links_and_labels_but_leaves_tag_names) {
  TempLibrary lib;
  const int64_t gone = lib.add_folder("/gone");
  const int64_t kept = lib.add_folder("/kept");
  const int64_t photo = lib.add_file(gone, "a.jpg");
  const int64_t other = lib.add_file(kept, "b.jpg");
  lib.exec("INSERT INTO tags(name) VALUES('cat')");
  // Both photos carry the same tag, so removing one folder must delete one link and leave the
  // other. The tag has id 1 because it is the first row of a new table.
  lib.exec("INSERT INTO file_tags(file_id, tag_id) VALUES(" + std::to_string(photo) + ", 1), (" +
           std::to_string(other) + ", 1)");
  lib.exec("INSERT INTO color_tags(file_id, color) VALUES(" + std::to_string(photo) + ", 'red')");

  expect_ok(lib.db().remove_folder(gone));
  EXPECT_EQ(count(lib, "folders"), "1");
  EXPECT_EQ(count(lib, "files"), "1");
  EXPECT_EQ(count(lib, "file_tags"), "1");
  EXPECT_EQ(count(lib, "color_tags"), "0");
  EXPECT_EQ(count(lib, "tags"), "1");

  expect_ok(lib.db().remove_folder(gone));  // again: nothing left to do, still a success
  // Setting the scan time of a removed folder succeeds without bringing its row back, as the count
  // below confirms.
  expect_ok(lib.db().set_last_scan_time(gone, 5));
  EXPECT_EQ(count(lib, "folders"), "1");
}

// ---- File index -------------------------------------------------------------------------------

TEST(FolderFileIndex, stats_and_paths_cover_only_the_folders_rows) {
  TempLibrary lib;
  const int64_t a = lib.add_folder("/a");
  const int64_t b = lib.add_folder("/b");
  value_of(lib.db().upsert_file(a, "/a/one.jpg", "/a/One.jpg", "One.jpg", 100, 1700000000));
  // Negative sizes and times must come back unchanged, so both values stay signed from the call
  // through storage to the index.
  value_of(lib.db().upsert_file(a, "/a/two.jpg", "/a/two.jpg", "two.jpg", -1, -5));
  value_of(lib.db().upsert_file(b, "/b/three.jpg", "/b/three.jpg", "three.jpg", 3, 3));

  std::map<std::string, std::pair<int64_t, int64_t>> stats;
  // The index is a temporary that lives until the end of this statement. The callback copies each
  // key into the map's own string, so the map stays valid afterwards.
  value_of(lib.db().get_folder_file_stats(a))
      .for_each([&](std::string_view key, const FileIndex::Row& row) {
        stats.emplace(key, std::pair(row.size, row.mtime));
      });
  EXPECT_THAT(stats, UnorderedElementsAre(Pair("/a/one.jpg", Pair(100, 1700000000)),
                                          Pair("/a/two.jpg", Pair(-1, -5))));
  EXPECT_THAT(value_of(lib.db().get_folder_file_paths(a)),
              UnorderedElementsAre("/a/one.jpg", "/a/two.jpg"));
  // An unknown folder reads as an empty index, not as an error.
  EXPECT_TRUE(value_of(lib.db().get_folder_file_stats(999)).empty());
  EXPECT_THAT(value_of(lib.db().get_folder_file_paths(999)), IsEmpty());
}

TEST(FolderFileIndex, a_key_stored_as_blob_fails_the_read) {
  TempLibrary lib;
  const int64_t a = lib.add_folder("/a");
  // Raw SQL is used because upsert_file takes its key as text. A single row with a key of the
  // wrong type fails the whole read of the folder; it is not skipped, which would make a known
  // file look new.
  lib.exec("INSERT INTO files(folder_id, path, filename, size, mtime, created_at) VALUES(" +
           std::to_string(a) + ", x'2f61', 'x', 1, 1, 1)");
  auto stats = lib.db().get_folder_file_stats(a);
  ASSERT_FALSE(stats.ok());
  EXPECT_THAT(stats.error(), ::testing::StartsWith("Invalid column type Blob at index: 0"));
  EXPECT_FALSE(lib.db().get_folder_file_paths(a).ok());
}

// The columns a re-upsert may or may not touch, as one text.
std::string analysis_state(TempLibrary& lib, int64_t file_id) {
  // quote() turns a NULL into the word NULL, so "not analysed" stays distinct from a stored 0. A
  // fully analysed row reads "X'0000803F' 1 0 1 ai=3 exif=1", with embedding, overexposed,
  // underexposed and eyes_closed in that order.
  return lib.value(
      "SELECT quote(embedding) || ' ' || quote(overexposed) || ' ' || quote(underexposed) || ' ' "
      "|| quote(eyes_closed) || ' ai=' || ai_processed || ' exif=' || exif_checked FROM files "
      "WHERE id = " +
      std::to_string(file_id));
}

// Gathers what an upsert must leave alone, including created_at and the numbers of tags and color
// labels. The columns are joined without quote(), so a single NULL would make the whole text NULL;
// use it on rows where all of them are filled, as in the fixture below.
std::string user_state(TempLibrary& lib, int64_t file_id) {
  const std::string id = std::to_string(file_id);
  return lib.value(
      "SELECT description || ' ' || rating || ' ' || lens || ' ' || focal_length || "
      "' ' || created_at || ' tags=' || (SELECT COUNT(*) FROM file_tags WHERE "
      "file_id = " +
      id +
      ") || ' colors=' || (SELECT COUNT(*) FROM color_tags WHERE "
      "file_id = " +
      id + ") FROM files WHERE id = " + id);
}

// Starts each test with one stored file that has been analysed, described, rated and labelled, so
// that anything an upsert wrongly clears or keeps shows up in analysis_state or user_state.
class UpsertFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = lib_.add_folder("/lib");
    const int64_t before = now_seconds();
    id_ = value_of(lib_.db().upsert_file(folder_, "/lib/a.jpg", "/lib/A.jpg", "A.jpg", 10, 100));
    created_at_ = std::stoll(lib_.value("SELECT created_at FROM files"));
    EXPECT_GE(created_at_, before);
    EXPECT_LE(created_at_, now_seconds());
    // Everything the passes and the user added since the first scan.
    const std::string id = std::to_string(id_);
    // Every column gets a value that differs from the one in a new row, and the flags mix 1 and 0
    // so that a stored 0 is checked as well.
    lib_.exec(
        "UPDATE files SET embedding = x'0000803f', ai_processed = 3, exif_checked = 1, "
        "overexposed = 1, underexposed = 0, eyes_closed = 1, description = 'dune', "
        "rating = 4, lens = 'L', focal_length = 35.0 WHERE id = " +
        id);
    lib_.exec("INSERT INTO tags(name) VALUES('sand')");
    lib_.exec("INSERT INTO file_tags(file_id, tag_id, source) VALUES(" + id + ", 1, 1)");
    lib_.exec("INSERT INTO color_tags(file_id, color) VALUES(" + id + ", 'red')");
    // The snapshot must come last, after the tag and the color label are in place, or their counts
    // in it would be 0.
    user_before_ = user_state(lib_, id_);
  }

  TempLibrary lib_;
  int64_t folder_ = 0;
  int64_t id_ = 0;
  int64_t created_at_ = 0;
  std::string user_before_;
};

TEST_F(UpsertFile, new_key_gets_a_row_waiting_for_every_pass) {
  const int64_t second =
      value_of(lib_.db().upsert_file(folder_, "/lib/b.jpg", "/lib/B.jpg", "B.jpg", 20, 200));
  EXPECT_NE(second, id_);
  // A new row has NULL for results not computed yet and 0 for the two progress columns, which is
  // what leaves it waiting for the passes.
  EXPECT_EQ(analysis_state(lib_, second), "NULL NULL NULL NULL ai=0 exif=0");
  // The two empty cases differ: an unset rating is NULL, while an unset description is an empty
  // text, shown as [].
  EXPECT_EQ(lib_.value("SELECT folder_id || ' ' || path || ' ' || display_path || ' ' || "
                       "filename || ' ' || size || ' ' || mtime || ' ' || quote(rating) || ' [' "
                       "|| description || ']' FROM files WHERE id = " +
                       std::to_string(second)),
            std::to_string(folder_) + " /lib/b.jpg /lib/B.jpg B.jpg 20 200 NULL []");
}

TEST_F(UpsertFile, unchanged_file_keeps_embedding_and_flags_but_is_queued_again) {
  // Size 10 and mtime 100 match the stored row, so the embedding and flags still describe the
  // file. Names are refreshed all the same, and ai_processed goes from 3 back to 0.
  EXPECT_EQ(
      value_of(lib_.db().upsert_file(folder_, "/lib/a.jpg", "/lib/A2.jpg", "A2.jpg", 10, 100)),
      id_);
  EXPECT_EQ(analysis_state(lib_, id_), "X'0000803F' 1 0 1 ai=0 exif=0");
  EXPECT_EQ(user_state(lib_, id_), user_before_);
  EXPECT_EQ(lib_.value("SELECT display_path || ' ' || filename FROM files"), "/lib/A2.jpg A2.jpg");
}

TEST_F(UpsertFile, changed_size_or_mtime_clears_embedding_and_analysis_flags) {
  struct Case {
    int64_t size;
    int64_t mtime;
  };
  // The first two cases change one value each, which shows that either alone is enough to clear
  // the analysis. The last changes both and uses zeros, which must count as ordinary values and
  // not as "unknown".
  for (const Case c : {Case{11, 100}, Case{10, 101}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.mtime));
    // The round before cleared these columns and stored its own size and mtime, so each case first
    // puts the analysed state back.
    lib_.exec(
        "UPDATE files SET size = 10, mtime = 100, embedding = x'0000803f', "
        "overexposed = 1, underexposed = 0, eyes_closed = 1, ai_processed = 3");
    EXPECT_EQ(value_of(lib_.db().upsert_file(folder_, "/lib/a.jpg", "/lib/A.jpg", "A.jpg", c.size,
                                             c.mtime)),
              id_);
    EXPECT_EQ(analysis_state(lib_, id_), "NULL NULL NULL NULL ai=0 exif=0");
    // What the user gave the photo is not a property of its pixels: it stays.
    EXPECT_EQ(user_state(lib_, id_), user_before_);
    EXPECT_EQ(lib_.value("SELECT size || ' ' || mtime FROM files"),
              std::to_string(c.size) + " " + std::to_string(c.mtime));
  }
}

TEST_F(UpsertFile, key_of_another_folders_row_moves_the_row) {
  const int64_t other = lib_.add_folder("/other");
  // The key alone identifies a file, whatever the folder. The existing row changes its folder and
  // keeps its id, so tags and labels that refer to that id stay attached.
  EXPECT_EQ(value_of(lib_.db().upsert_file(other, "/lib/a.jpg", "/lib/A.jpg", "A.jpg", 10, 100)),
            id_);
  auto folders = value_of(lib_.db().get_folders());
  ASSERT_EQ(folders.size(), 2u);
  for (const FolderRecord& folder : folders) {
    // The count moves with the row: 1 for the new folder and 0 for the old one, with no copy left
    // behind.
    EXPECT_EQ(folder.photo_count, folder.id == other ? 1 : 0) << folder.path;
  }
}

TEST_F(UpsertFile, unknown_folder_fails_and_writes_nothing) {
  auto result = lib_.db().upsert_file(999, "/nowhere/x.jpg", "/nowhere/x.jpg", "x.jpg", 1, 1);
  ASSERT_FALSE(result.ok());
  // The error shows that foreign keys are enforced on this connection. The remaining row is the
  // one from SetUp.
  EXPECT_EQ(result.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(lib_, "files"), "1");
}

TEST_F(UpsertFile, quotes_and_sql_in_texts_are_stored_as_data) {
  // The key would end a quoted SQL text and start a new statement if it were pasted in. Reading it
  // back unchanged, from a table that still exists, shows that it was handled as a plain value.
  const std::string key = "/lib/'; DROP TABLE files; --.jpg";
  const int64_t id =
      value_of(lib_.db().upsert_file(folder_, key, key, "'; DROP TABLE files; --", 1, 1));
  EXPECT_THAT(value_of(lib_.db().get_folder_file_paths(folder_)),
              UnorderedElementsAre("/lib/a.jpg", key));
  EXPECT_EQ(lib_.value("SELECT filename FROM files WHERE id = " + std::to_string(id)),
            "'; DROP TABLE files; --");
}

// Builds a batch row whose display path equals its key and whose filename is fixed, since the
// batch tests look only at keys, sizes and times.
Database::FileUpsert row(const std::string& key, int64_t size, int64_t mtime) {
  return {.path_key = key, .display_path = key, .filename = "x.jpg", .size = size, .mtime = mtime};
}

TEST_F(UpsertFile, batch_answers_ids_in_order_with_each_rows_own_refresh_rule) {
  // a.jpg unchanged (keeps its analysis), b.jpg new, then b.jpg again: a row sees the rows
  // written before it in its batch, so the repeat refreshes b.jpg's row.
  auto ids = value_of(lib_.db().upsert_files(
      folder_, {row("/lib/a.jpg", 10, 100), row("/lib/b.jpg", 5, 5), row("/lib/b.jpg", 5, 5)}));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], id_);
  EXPECT_NE(ids[1], id_);
  // One id is returned per input row, not per stored row, so callers can match ids to their batch
  // by position even when a key repeats.
  EXPECT_EQ(ids[2], ids[1]);
  EXPECT_EQ(analysis_state(lib_, id_), "X'0000803F' 1 0 1 ai=0 exif=0");

  lib_.exec("UPDATE files SET embedding = x'0000803f', ai_processed = 3");
  // Size 11 against the stored 10 makes this a changed file, so the batch clears the analysis just
  // as a single upsert does.
  ids = value_of(lib_.db().upsert_files(folder_, {row("/lib/a.jpg", 11, 100)}));
  EXPECT_THAT(ids, ElementsAre(id_));
  EXPECT_EQ(analysis_state(lib_, id_), "NULL NULL NULL NULL ai=0 exif=0");
  EXPECT_EQ(user_state(lib_, id_), user_before_);
  // An empty batch is a success with no ids.
  EXPECT_THAT(value_of(lib_.db().upsert_files(folder_, {})), IsEmpty());
}

TEST_F(UpsertFile, long_batch_answers_the_ids_of_one_upsert_per_row) {
  // Long enough to be written by several statements, with repeats on both sides of where one
  // statement ends and the next begins, and the stored a.jpg changed in the middle.
  std::vector<Database::FileUpsert> batch;
  for (int i = 0; i < 130; ++i) batch.push_back(row("/lib/n" + std::to_string(i) + ".jpg", i, i));
  // Inserting at position 60 shifts the later rows by one: n59 stays at index 59, a.jpg takes 60,
  // and n99 moves to index 100.
  batch.insert(batch.begin() + 60, row("/lib/a.jpg", 11, 100));
  batch.push_back(row("/lib/n3.jpg", 3, 3));
  // This repeat brings a new size and time, while the n3 repeat before it is identical. The last
  // row for a key must win, so n99 ends with size 7.
  batch.push_back(row("/lib/n99.jpg", 7, 7));
  const std::vector<int64_t> ids = value_of(lib_.db().upsert_files(folder_, batch));

  // The same rows written one call each into a library that starts alike.
  TempLibrary reference;
  const int64_t folder = reference.add_folder("/lib");
  // Equal ids can be expected because both libraries are new and have taken the same inserts so
  // far. The comparison of id lists below rests on this.
  ASSERT_EQ(
      value_of(reference.db().upsert_file(folder, "/lib/a.jpg", "/lib/A.jpg", "A.jpg", 10, 100)),
      id_);
  std::vector<int64_t> expected;
  for (const Database::FileUpsert& file : batch) {
    expected.push_back(value_of(reference.db().upsert_file(folder, file.path_key, file.display_path,
                                                           file.filename, file.size, file.mtime)));
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(ids[60], id_);
  // The batch holds 133 rows, so indexes 131 and 132 are the two repeats. They must give the ids
  // of n3 at 3 and n99 at 100, although those were written much earlier in the batch.
  EXPECT_EQ(ids[131], ids[3]);
  EXPECT_EQ(ids[132], ids[100]);
  // Joins id, key and size of every row into one text, so a single comparison covers the row
  // count, the numbering and which repeat was stored last.
  const std::string rows = "SELECT group_concat(id || ':' || path || ':' || size, ' ') FROM files";
  EXPECT_EQ(lib_.value(rows), reference.value(rows));
  EXPECT_EQ(analysis_state(lib_, id_), "NULL NULL NULL NULL ai=0 exif=0");
}

TEST_F(UpsertFile, failing_row_writes_nothing_of_its_batch_and_keeps_earlier_batches) {
  ASSERT_EQ(value_of(lib_.db().upsert_files(folder_, {row("/lib/b.jpg", 1, 1)})).size(), 1u);
  // RAISE(ABORT) undoes only the statement that failed and leaves an open transaction open.
  // Removing the batch's earlier rows and ending the transaction is therefore up to upsert_files.
  lib_.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path = '/lib/bad.jpg' "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  // The refused row comes last, after an insert and a refresh, so there are two kinds of earlier
  // writes to take back.
  auto failed = lib_.db().upsert_files(
      folder_, {row("/lib/c.jpg", 1, 1), row("/lib/a.jpg", 99, 99), row("/lib/bad.jpg", 1, 1)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk is full");
  EXPECT_THAT(value_of(lib_.db().get_folder_file_paths(folder_)),
              UnorderedElementsAre("/lib/a.jpg", "/lib/b.jpg"));
  // The refresh of a.jpg went back with its batch: its analysis is still there.
  EXPECT_EQ(analysis_state(lib_, id_), "X'0000803F' 1 0 1 ai=3 exif=1");
  // The connection is left outside any transaction: the next batch commits.
  EXPECT_EQ(value_of(lib_.db().upsert_files(folder_, {row("/lib/c.jpg", 1, 1)})).size(), 1u);
  EXPECT_EQ(count(lib_, "files"), "3");
}

// ---- Pruning ----------------------------------------------------------------------------------

class RemoveMissingFiles : public ::testing::Test {
 protected:
  // The folder under test gets three files and the neighbour one, so a delete that ignored the
  // folder would show in the neighbour's count.
  void SetUp() override {
    folder_ = lib_.add_folder("/scan");
    neighbour_ = lib_.add_folder("/neighbour");
    // add_file keys are "/photos/<folder id>/<name>".
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) lib_.add_file(folder_, name);
    lib_.add_file(neighbour_, "n.jpg");
  }
  std::string key(const std::string& name) {
    return "/photos/" + std::to_string(folder_) + "/" + name;
  }

  TempLibrary lib_;
  int64_t folder_ = 0;
  int64_t neighbour_ = 0;
};

TEST_F(RemoveMissingFiles, deletes_only_the_folders_listed_rows) {
  struct Case {
    std::vector<std::string> missing;
    uint64_t deleted;
    std::vector<std::string> left;
  };
  // The cases share one library and run in order, each starting from what the last one left: three
  // files, then two, two and none. The result counts deleted rows, not listed keys: two keys give
  // 1 when one is unknown, and three give 2 when one repeats.
  const std::vector<Case> cases = {
      {{}, 0, {"a.jpg", "b.jpg", "c.jpg"}},
      {{key("a.jpg"), key("elsewhere.jpg")}, 1, {"b.jpg", "c.jpg"}},
      {{key("B.JPG")}, 0, {"b.jpg", "c.jpg"}},              // keys compare byte for byte
      {{key("b.jpg"), key("c.jpg"), key("c.jpg")}, 2, {}},  // a key listed twice is one row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(lib_.db().remove_missing_files(folder_, c.missing)), c.deleted);
    std::vector<std::string> left;
    for (const std::string& path : value_of(lib_.db().get_folder_file_paths(folder_))) {
      // Only the file name is compared, because the full key contains the folder id.
      left.push_back(std::filesystem::path(path).filename().string());
    }
    EXPECT_THAT(left, ::testing::UnorderedElementsAreArray(c.left));
  }
  // The neighbour's row stays even when its key is listed for another folder: it may have
  // moved there since the scan read it.
  const std::string neighbour_key = "/photos/" + std::to_string(neighbour_) + "/n.jpg";
  // The folder id is part of the delete condition, so a matching key alone is not enough and the
  // count is 0.
  EXPECT_EQ(value_of(lib_.db().remove_missing_files(folder_, {neighbour_key})), 0u);
  EXPECT_EQ(count(lib_, "files", "folder_id = " + std::to_string(neighbour_)), "1");
}

TEST_F(RemoveMissingFiles, deletes_the_rows_with_their_links_and_labels) {
  const std::string a = lib_.value("SELECT id FROM files WHERE filename = 'a.jpg'");
  lib_.exec("INSERT INTO tags(name) VALUES('cat')");
  lib_.exec("INSERT INTO file_tags(file_id, tag_id) VALUES(" + a + ", 1)");
  lib_.exec("INSERT INTO color_tags(file_id, color) VALUES(" + a + ", 'red')");
  // All three files of the folder go at once. The only link to the tag goes with a.jpg, yet the
  // tag itself stays, now unused.
  EXPECT_EQ(
      value_of(lib_.db().remove_missing_files(folder_, {key("a.jpg"), key("b.jpg"), key("c.jpg")})),
      3u);
  EXPECT_EQ(count(lib_, "files"), "1");
  EXPECT_EQ(count(lib_, "file_tags"), "0");
  EXPECT_EQ(count(lib_, "color_tags"), "0");
  EXPECT_EQ(count(lib_, "tags"), "1");
}

TEST(RemoveMissingFilesLarge, counts_every_deleted_row_of_a_large_folder) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/big");
  // The recursive query counts from 1 to 1234 and inserts one row per number, with the number as
  // the last part of the key.
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1234) "
      "INSERT INTO files(folder_id, path, filename, size, mtime, created_at) SELECT " +
      std::to_string(folder) + ", '/big/' || i, 'f', 1, 1, 1 FROM n");
  std::vector<std::string> missing;
  std::unordered_set<std::string> kept;
  for (int i = 1; i <= 1234; ++i) {
    const std::string key = "/big/" + std::to_string(i);
    // Every third row is kept, starting with 1 and ending with 1234, which makes 412 kept and 822
    // missing. They alternate through the whole range, so an error at any point where the work is
    // split would change the count or the set.
    if (i % 3 == 1) {
      kept.insert(key);
    } else {
      missing.push_back(key);
    }
  }

  EXPECT_EQ(value_of(lib.db().remove_missing_files(folder, missing)), missing.size());
  auto left = value_of(lib.db().get_folder_file_paths(folder));
  // The rows are compared as sets because the order of the returned paths is not part of what is
  // checked.
  EXPECT_EQ(std::unordered_set<std::string>(left.begin(), left.end()), kept);
}

TEST_F(RemoveMissingFiles, failing_delete_returns_its_error_and_keeps_earlier_deletes) {
  // Enough rows that the blocked one, the last, is in a later statement than the first.
  lib_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO files(folder_id, path, filename, size, mtime, created_at) SELECT " +
      std::to_string(folder_) + ", '/scan/' || i, 'f', 1, 1, 1 FROM n");
  // The trigger refuses just the row with key 1200, which is listed last, so the deletes before it
  // have already run when the error comes.
  lib_.exec(
      "CREATE TRIGGER keep_last BEFORE DELETE ON files WHEN old.path = '/scan/1200' "
      "BEGIN SELECT RAISE(ABORT, 'row is protected'); END");
  std::vector<std::string> missing;
  for (int i = 1; i <= 1200; ++i) missing.push_back("/scan/" + std::to_string(i));
  auto result = lib_.db().remove_missing_files(folder_, missing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "row is protected");
  EXPECT_EQ(count(lib_, "files", "path = '/scan/1200'"), "1");
  // Unlike a failed upsert batch, a failed prune is not taken back as a whole: the first row stays
  // deleted. After an error the caller must expect that part of the list is gone and that the
  // number of deleted rows is not reported.
  EXPECT_EQ(count(lib_, "files", "path = '/scan/1'"), "0");
}

TEST(DeleteFile, deletes_the_row_with_its_links_and_ignores_unknown_ids) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/f");
  const int64_t photo = lib.add_file(folder, "a.jpg");
  lib.add_file(folder, "b.jpg");
  lib.exec("INSERT INTO color_tags(file_id, color) VALUES(" + std::to_string(photo) + ", 'red')");
  expect_ok(lib.db().delete_file(photo));
  // Deleting the same id again, or one that was not stored, succeeds and changes nothing, so
  // callers need not check first. Only b.jpg is left.
  expect_ok(lib.db().delete_file(photo));
  expect_ok(lib.db().delete_file(987654));
  EXPECT_EQ(count(lib, "files"), "1");
  EXPECT_EQ(count(lib, "color_tags"), "0");
}

}  // namespace
}  // namespace vorn
