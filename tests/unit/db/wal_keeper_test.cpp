// The library file and its -wal and -shm, through Database: what reaches db.sqlite itself,
// and what another program deleting, cutting short or overwriting the companions does to the
// edits.
#include "db/wal_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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
    const auto hold = DatabaseTestPeer::hold(running);
    fs::copy_file(library, dir / "db.sqlite");
    std::error_code absent;
    fs::copy_file(companion(library, "-wal"), dir / "db.sqlite-wal", absent);
  }
  Result<std::shared_ptr<Database>> opened = Database::open(dir / "db.sqlite", kNoCheckpoints);
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? *opened : nullptr;
}

void edit(Database& db, int first, int count, const std::string& value = "value") {
  for (int n = first; n < first + count; ++n) {
    const Result<void> saved = db.set_setting("edit-" + std::to_string(n), value);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
}

// The edits of [first, first + count) that `db` does not hold.
int missing_edits(Database& db, int first, int count) {
  int missing = 0;
  for (int n = first; n < first + count; ++n) {
    const Result<std::optional<std::string>> value = db.get_setting("edit-" + std::to_string(n));
    EXPECT_TRUE(value.ok()) << value.error();
    if (!value.ok() || !value->has_value()) ++missing;
  }
  return missing;
}

// Writes `bytes` over the file at `path` in place, as cp does: same inode, cut then written.
void write_in_place(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files set aside beside the library.
std::vector<std::string> set_aside(const fs::path& library) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(library.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".damaged-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// The number of lost changes the log named, summed over its lines.
int named_losses(const test::LogCapture& log) {
  int named = 0;
  const std::regex count("([0-9]+) changes VORN answered");
  for (const std::string& line : log.matching("set aside")) {
    std::smatch found;
    if (std::regex_search(line, found, count)) named += std::stoi(found[1]);
  }
  return named;
}

TEST(WalKeeper, library_file_alone_holds_the_edits_and_the_wal_empties_once_writes_settle) {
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
  // Idle, the -wal holds no frame: a cut or an older copy of it has nothing to revert.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::file_size(companion(library, "-wal")) != 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(fs::file_size(companion(library, "-wal")), 0u);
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
  enum { kDelete, kCutToHalf, kCutToNothing, kReplaceWithCopy } act;
  const char* logged;
  int lost;  // of the three edits before the harm, which only the -wal held
};

class WalKeeperHarm : public testing::TestWithParam<Harm> {};

TEST_P(WalKeeperHarm, the_library_stays_sound_and_the_log_names_every_loss) {
  const Harm& harm = GetParam();
  const fs::path library = test::unique_temp_dir("wal-harm") / "db.sqlite";
  // No checkpoint of the schedule's thread: the first edits stay in the -wal alone.
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 3);
  const test::LogCapture log;
  const fs::path file = companion(library, harm.file);
  switch (harm.act) {
    case Harm::kDelete:
      ASSERT_TRUE(fs::remove(file));
      break;
    case Harm::kCutToHalf:
      ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) / 2)), 0);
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
  EXPECT_EQ(named_losses(log), harm.lost);

  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(missing_edits(*restarted, 0, 3), harm.lost);
  EXPECT_EQ(missing_edits(*restarted, 3, 3), 0);
  ASSERT_TRUE(db->checkpoint().ok());
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), std::to_string(6 - harm.lost));
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Companions, WalKeeperHarm,
    testing::Values(
        Harm{"wal_deleted", "-wal", Harm::kDelete, "-wal was deleted or replaced", 0},
        Harm{"wal_replaced", "-wal", Harm::kReplaceWithCopy, "-wal was deleted or replaced", 0},
        Harm{"wal_cut_to_half", "-wal", Harm::kCutToHalf, "-wal was cut short", 3},
        // Without the new connection the next edit ends the process with SIGBUS.
        Harm{"shm_cut_to_nothing", "-shm", Harm::kCutToNothing, "-shm was cut short", 0}),
    [](const testing::TestParamInfo<Harm>& info) { return std::string(info.param.name); });

TEST(WalKeeper, a_wal_cut_after_a_complete_checkpoint_and_a_restart_reverts_nothing) {
  const fs::path library = test::unique_temp_dir("wal-cut-restart") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  // Fewer pages than make a checkpoint due at once.
  edit(*db, 0, 50, "older");
  edit(*db, 0, 50, "newer");
  // Copied into db.sqlite, the frames still in the -wal: a kill -9 before it was emptied.
  test::raw_exec(library, "PRAGMA wal_checkpoint(PASSIVE)");
  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  const fs::path wal = library.parent_path() / "restarted" / "db.sqlite-wal";
  ASSERT_EQ(::truncate(wal.c_str(), static_cast<off_t>(fs::file_size(wal) / 2)), 0);
  const test::LogCapture log;
  for (int n = 0; n < 50; ++n) {
    EXPECT_EQ(restarted->get_setting("edit-" + std::to_string(n)).value(), "newer") << n;
  }
  EXPECT_EQ(log.matching("-wal was cut short").size(), 1u);
  ASSERT_TRUE(restarted->checkpoint().value());
  const fs::path restarted_file = wal.parent_path() / "db.sqlite";
  EXPECT_EQ(
      ask_library_file_alone(restarted_file, "SELECT count(*) FROM settings WHERE value = 'newer'"),
      "50");
  EXPECT_EQ(ask_library_file_alone(restarted_file, "PRAGMA integrity_check"), "ok");
}

// An older copy of the -wal put back in its place (same file, cut and written anew) while the
// edits go on: from the same run of the -wal (a shorter one), or from before a checkpoint
// emptied it (perhaps longer than the -wal now).
struct StaleCopy {
  const char* name;
  bool checkpoint_between;  // after the copy was taken
  int lost;                 // answered edits only the -wal held when the copy came back
};

class WalKeeperStaleCopy : public testing::TestWithParam<StaleCopy> {};

TEST_P(WalKeeperStaleCopy, the_library_stays_sound_and_the_log_names_every_loss) {
  const StaleCopy& stale = GetParam();
  const fs::path library = test::unique_temp_dir("wal-stale") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  const fs::path wal = companion(library, "-wal");
  edit(*db, 0, 40);
  const std::string copy = contents(wal);
  if (stale.checkpoint_between) {
    ASSERT_TRUE(db->checkpoint().value());
  }
  const int between = stale.checkpoint_between ? 2 : 10;
  edit(*db, 40, between);
  const test::LogCapture log;
  write_in_place(wal, copy);
  edit(*db, 40 + between, 5);
  EXPECT_EQ(log.matching("set aside").size(), 1u);
  EXPECT_EQ(set_aside(library).size(), 2u);  // the -wal and its -shm
  EXPECT_EQ(named_losses(log), stale.lost);

  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(missing_edits(*restarted, 0, 45 + between), stale.lost);
  ASSERT_TRUE(db->checkpoint().value());
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Copies, WalKeeperStaleCopy,
                         testing::Values(StaleCopy{"same_run_of_the_wal", false, 50},
                                         StaleCopy{"before_a_checkpoint", true, 2}),
                         [](const testing::TestParamInfo<StaleCopy>& info) {
                           return std::string(info.param.name);
                         });

// Another program's ordinary use of the library while VORN runs.
struct OtherUse {
  const char* name;
  const char* sql;
};

class WalKeeperOtherUse : public testing::TestWithParam<OtherUse> {};

TEST_P(WalKeeperOtherUse, is_no_damage) {
  const fs::path library = test::unique_temp_dir("wal-other") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 3);
  const test::LogCapture log;
  test::raw_exec(library, GetParam().sql);
  edit(*db, 3, 3);
  test::raw_exec(library, GetParam().sql);
  EXPECT_EQ(missing_edits(*db, 0, 6), 0);
  EXPECT_TRUE(log.matching("another program").empty());
  EXPECT_TRUE(set_aside(library).empty());
  { const Database::FinalHold held = db->checkpoint_for_exit(); }
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "6");
}

INSTANTIATE_TEST_SUITE_P(
    Uses, WalKeeperOtherUse,
    testing::Values(OtherUse{"truncating_checkpoint", "PRAGMA wal_checkpoint(TRUNCATE)"},
                    OtherUse{"passive_checkpoint", "PRAGMA wal_checkpoint(PASSIVE)"},
                    OtherUse{"write", "INSERT OR REPLACE INTO settings VALUES('other', 'x')"},
                    OtherUse{"read", "SELECT count(*) FROM settings"}),
    [](const testing::TestParamInfo<OtherUse>& info) { return std::string(info.param.name); });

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
