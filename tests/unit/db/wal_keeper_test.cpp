// The library file and its -wal and -shm, through Database: what reaches db.sqlite itself,
// and what another program deleting or cutting short the companions does to the edits.
#include "db/wal_keeper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "database_peer.h"
#include "db/database.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;

constexpr CheckpointSchedule::Delays kQuickCheckpoints{milliseconds(20), milliseconds(100)};
constexpr CheckpointSchedule::Delays kNoCheckpoints{hours(1), hours(1)};
constexpr const char* kCountEdits = "SELECT count(*) FROM settings WHERE key LIKE 'edit-%'";

fs::path companion(const fs::path& library, const char* suffix) {
  return fs::path(library.string() + suffix);
}

// The library file copied alone, without its -wal, as a backup of db.sqlite would take it.
std::string ask_library_file_alone(const fs::path& library, const std::string& sql) {
  const fs::path dir = library.parent_path() / "alone";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::error_code error;
  fs::copy_file(library, dir / "db.sqlite", error);
  return error ? error.message() : test::raw_value(dir / "db.sqlite", sql);
}

// Polls the library file alone until it answers `sql` with `expected`; the limit only ends a
// run that has failed already.
bool library_file_comes_to(const fs::path& library, const std::string& sql,
                           const std::string& expected) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ask_library_file_alone(library, sql) != expected) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The files as a kill -9 would leave them now, opened as the next start opens them.
std::shared_ptr<Database> restart_from(Database& running, const fs::path& library) {
  const fs::path dir = library.parent_path() / "restarted";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    const std::unique_lock hold = DatabaseTestPeer::hold(running);
    fs::copy_file(library, dir / "db.sqlite");
    std::error_code absent;
    fs::copy_file(companion(library, "-wal"), dir / "db.sqlite-wal", absent);
  }
  Result<std::shared_ptr<Database>> opened = Database::open(dir / "db.sqlite", kNoCheckpoints);
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? *opened : nullptr;
}

void edit(Database& db, int first, int count) {
  for (int n = first; n < first + count; ++n) {
    const Result<void> saved = db.set_setting("edit-" + std::to_string(n), "value");
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
}

TEST(WalKeeper, library_file_alone_holds_the_edits_once_writes_settle) {
  const fs::path library = test::unique_temp_dir("wal-settle") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library).value();  // the program's own delays
  const Result<int64_t> folder = db->insert_folder("/photos");
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(db->upsert_file(*folder, "/photos/a.jpg", "/photos/a.jpg", "a.jpg", 10, 1).ok());
  const int64_t photo = db->get_photos(std::nullopt).value().at(0).id;
  ASSERT_TRUE(db->set_rating(photo, 4).ok());
  ASSERT_TRUE(db->update_tags(photo, {"beach"}).ok());
  edit(*db, 0, 3);
  EXPECT_TRUE(library_file_comes_to(
      library,
      "SELECT (SELECT rating FROM files) || ' ' || (SELECT name FROM tags) || ' ' || "
      "(" +
          std::string(kCountEdits) + ")",
      "4 beach 3"));
}

TEST(WalKeeper, checkpoint_for_exit_leaves_everything_in_the_library_file) {
  const fs::path library = test::unique_temp_dir("wal-exit") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 3);
  { const Database::FinalHold held = db->checkpoint_for_exit(); }
  EXPECT_EQ(fs::file_size(companion(library, "-wal")), 0u);
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "3");
  edit(*db, 3, 1);  // the hold gone (a relaunch that failed), the library works on
}

// Another program acts on a companion file while VORN runs, between the edits.
struct Harm {
  const char* name;
  const char* file;
  enum { kDelete, kCutToNothing, kReplaceWithCopy } act;
  // Checkpoints first: a -wal cut short loses what only it held.
  bool after_checkpoint;
  const char* logged;
};

class WalKeeperHarm : public testing::TestWithParam<Harm> {};

TEST_P(WalKeeperHarm, every_acknowledged_edit_survives_a_restart) {
  const Harm& harm = GetParam();
  const fs::path library = test::unique_temp_dir("wal-harm") / "db.sqlite";
  // No checkpoint of the schedule's thread: one could be running when the file is cut.
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 3);
  if (harm.after_checkpoint) {
    ASSERT_TRUE(db->checkpoint().value());
  }
  const test::LogCapture log;
  const fs::path file = companion(library, harm.file);
  switch (harm.act) {
    case Harm::kDelete:
      ASSERT_TRUE(fs::remove(file));
      break;
    case Harm::kCutToNothing:
      ASSERT_EQ(::truncate(file.c_str(), 0), 0);
      break;
    case Harm::kReplaceWithCopy:
      fs::copy_file(file, file.string() + ".copy");
      fs::rename(file.string() + ".copy", file);
      break;
  }
  edit(*db, 3, 3);
  EXPECT_EQ(log.matching(harm.logged).size(), 1u) << harm.logged;

  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  for (const char* key : {"edit-0", "edit-2", "edit-3", "edit-5"}) {
    const Result<std::optional<std::string>> value = restarted->get_setting(key);
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_TRUE(value->has_value()) << key;
  }
  // What a checkpoint copies now is whole: no page of the lost part arrives as zeros.
  ASSERT_TRUE(db->checkpoint().ok());
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "6");
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Companions, WalKeeperHarm,
    testing::Values(
        Harm{"wal_deleted", "-wal", Harm::kDelete, false, "-wal was deleted or replaced"},
        Harm{"wal_replaced", "-wal", Harm::kReplaceWithCopy, false, "-wal was deleted or replaced"},
        Harm{"wal_cut_to_nothing", "-wal", Harm::kCutToNothing, true, "nothing is lost"},
        // Without the repair the next edit ends the process with SIGBUS.
        Harm{"shm_cut_to_nothing", "-shm", Harm::kCutToNothing, false, "-shm was cut short"}),
    [](const testing::TestParamInfo<Harm>& info) { return std::string(info.param.name); });

// A -wal cut short while it alone holds acknowledged edits, after SQLite started it over from
// its header (the edits before the checkpoint), so that frames of the earlier -wal lie beyond.
struct Cut {
  const char* name;
  int kept_percent;  // of the -wal's length
};

class WalKeeperCut : public testing::TestWithParam<Cut> {};

TEST_P(WalKeeperCut, edits_only_the_wal_held_survive_it) {
  const fs::path library = test::unique_temp_dir("wal-cut-early") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 4);
  ASSERT_TRUE(db->checkpoint().value());
  edit(*db, 4, 2);  // in the -wal alone
  const test::LogCapture log;
  const fs::path wal = companion(library, "-wal");
  const auto kept = static_cast<off_t>(fs::file_size(wal) * GetParam().kept_percent / 100);
  ASSERT_EQ(::truncate(wal.c_str(), kept), 0);
  edit(*db, 6, 2);
  EXPECT_EQ(log.matching("written back as VORN last wrote it").size(), 1u);
  EXPECT_TRUE(log.matching("changes of the last moments").empty());

  const std::string keys =
      "SELECT group_concat(key, ' ') FROM (SELECT key FROM settings WHERE key LIKE 'edit-%' "
      "ORDER BY key)";
  const std::string every_edit = "edit-0 edit-1 edit-2 edit-3 edit-4 edit-5 edit-6 edit-7";
  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  for (int n = 0; n < 8; ++n) {
    const Result<std::optional<std::string>> value =
        restarted->get_setting("edit-" + std::to_string(n));
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_TRUE(value->has_value()) << n;
  }
  ASSERT_TRUE(db->checkpoint().value());
  EXPECT_EQ(ask_library_file_alone(library, keys), every_edit);
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Lengths, WalKeeperCut,
                         testing::Values(Cut{"to_nothing", 0}, Cut{"to_half", 50}),
                         [](const testing::TestParamInfo<Cut>& info) {
                           return std::string(info.param.name);
                         });

// A library left by an earlier run, its changes still in the -wal: a stopped program's files.
struct Stored {
  const char* name;
  int folders;
  bool earlier_schema;  // folders without display_path and last_scan_time
};

class WalKeeperStored : public testing::TestWithParam<Stored> {};

TEST_P(WalKeeperStored, opens_as_before_and_reaches_the_library_file) {
  const Stored& stored = GetParam();
  const fs::path dir = test::unique_temp_dir("wal-stored");
  const fs::path made = dir / "made" / "db.sqlite";
  if (!stored.earlier_schema) {
    (void)Database::open(made, kNoCheckpoints).value();  // closed: the schema is in the file
  } else {
    fs::create_directories(made.parent_path());
  }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(made.c_str(), &writer), SQLITE_OK);
  std::string sql = "PRAGMA journal_mode=WAL;";
  if (stored.earlier_schema) {
    // Checkpointed: SQLite drops the -wal of an empty library file.
    sql +=
        "CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT UNIQUE NOT "
        "NULL, created_at INTEGER NOT NULL); PRAGMA wal_checkpoint(TRUNCATE);";
  }
  sql +=
      "PRAGMA wal_autocheckpoint=0; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < " +
      std::to_string(stored.folders) +
      ") INSERT INTO folders(path, created_at) SELECT '/p/' || i || '/' || "
      "printf('%.900c', 'x'), i FROM n; COMMIT;";
  ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(writer);
  const fs::path library = dir / "db.sqlite";
  fs::copy_file(made, library);
  fs::copy_file(companion(made, "-wal"), companion(library, "-wal"));
  sqlite3_close(writer);

  std::shared_ptr<Database> db = Database::open(library, kQuickCheckpoints).value();
  EXPECT_EQ(db->get_folders().value().size(), static_cast<std::size_t>(stored.folders));
  EXPECT_TRUE(library_file_comes_to(library, "SELECT count(*) FROM folders",
                                    std::to_string(stored.folders)));
}

INSTANTIATE_TEST_SUITE_P(Libraries, WalKeeperStored,
                         testing::Values(Stored{"small_wal", 20, false},
                                         // Past SQLite's own checkpoint size of 1,000 pages.
                                         Stored{"large_wal", 6000, false},
                                         Stored{"earlier_schema", 20, true}),
                         [](const testing::TestParamInfo<Stored>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vorn
