// The library file and its -wal and -shm, through Database: what reaches db.sqlite itself,
// and what another program deleting, cutting short or overwriting the companions does to the
// edits.
#include "db/wal_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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
constexpr Database::CheckpointReach kEmptied = Database::CheckpointReach::kWalEmptied;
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
  ASSERT_EQ(restarted->checkpoint().value(), kEmptied);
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
    ASSERT_EQ(db->checkpoint().value(), kEmptied);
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
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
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

// The -wal's frames as SQLite wrote them: its page size and how many it holds.
struct WalShape {
  uint32_t page_size = 0;
  uint32_t frames = 0;
  off_t frame_offset(uint32_t frame) const {
    return 32 + static_cast<off_t>(frame - 1) * (24 + page_size);
  }
};

WalShape shape_of(const fs::path& wal) {
  const std::string bytes = contents(wal);
  WalShape shape;
  if (bytes.size() < 32) return shape;
  for (int i = 8; i < 12; ++i) shape.page_size = (shape.page_size << 8) | uint8_t(bytes[i]);
  shape.frames = static_cast<uint32_t>((bytes.size() - 32) / (24 + shape.page_size));
  return shape;
}

// While armed, the keeper's 32-byte reads of a -wal header fail with EIO, as a failing disk's
// would; its other reads of the -wal and -shm are the plain pread's.
std::atomic<int> wal_header_faults_armed{0};
std::atomic<int> wal_header_faults_met{0};

ssize_t pread_failing_wal_header(int fd, void* into, size_t size, off_t offset) {
  if (size == 32 && offset == 0 && wal_header_faults_armed.load() > 0 &&
      wal_header_faults_armed.fetch_sub(1) > 0) {
    ++wal_header_faults_met;
    errno = EIO;
    return -1;
  }
  return ::pread(fd, into, size, offset);
}

void write_at(const fs::path& path, off_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Flips bit 3 of the byte at `offset`.
void flip_bit_at(const fs::path& path, off_t offset) {
  const std::string bytes = contents(path);
  ASSERT_LT(offset, static_cast<off_t>(bytes.size()));
  write_at(path, offset, std::string(1, static_cast<char>(bytes[offset] ^ 0x08)));
}

TEST(WalKeeper, a_failed_read_of_its_own_look_sets_nothing_aside) {
  const fs::path library = test::unique_temp_dir("wal-eio") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 3);
  const test::LogCapture log;
  wal_header_faults_met = 0;
  wal_header_faults_armed = 5;
  DatabaseTestPeer::read_wal_files_with(*db, &pread_failing_wal_header);
  edit(*db, 3, 3);
  DatabaseTestPeer::read_wal_files_with(*db, &::pread);
  const int met = wal_header_faults_met.load();
  EXPECT_EQ(met, 5) << "the faults met the keeper's reads";
  EXPECT_TRUE(set_aside(library).empty());
  EXPECT_TRUE(log.matching("another program").empty());
  edit(*db, 6, 1);
  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(missing_edits(*restarted, 0, 7), 0);
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "7");
}

// Two calls find the same damaged -wal while a full read of the embeddings has the lock let
// go; the first to go on sets it aside and writes into the fresh -wal, which the second must
// find sound.
TEST(WalKeeper, damage_two_calls_found_before_a_wait_is_set_aside_once) {
  const fs::path library = test::unique_temp_dir("wal-race") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  const int64_t folder = db->insert_folder("/photos").value();
  const int64_t photo =
      db->upsert_file(folder, "/photos/a.jpg", "/photos/a.jpg", "a.jpg", 10, 1).value();
  ASSERT_TRUE(db->set_embedding(photo, {1, 2, 3}).ok());
  ASSERT_TRUE(db->set_ai_processed(photo, AiProgress::kDoneWithEmbedding).ok());
  edit(*db, 0, 3);

  std::promise<void> reading;
  std::once_flag reading_once;
  std::promise<void> go_on;
  std::shared_future<void> go_on_signal = go_on.get_future().share();
  DatabaseTestPeer::before_full_read_rows(*db, [&, go_on_signal] {
    std::call_once(reading_once, [&] { reading.set_value(); });
    go_on_signal.wait_for(std::chrono::minutes(1));  // a failure limit only
  });
  std::future<Result<void>> search = std::async(std::launch::async, [&] {
    return db->read_embedding_matrix(3, [](const EmbeddingMatrix&) {});
  });
  reading.get_future().wait();
  const test::LogCapture log;
  const fs::path wal = companion(library, "-wal");
  ASSERT_EQ(::truncate(wal.c_str(), static_cast<off_t>(fs::file_size(wal) / 2)), 0);
  std::vector<std::future<Result<void>>> edits;
  for (int n = 0; n < 2; ++n) {
    edits.push_back(std::async(std::launch::async, [&db, n] {
      return db->set_setting("edit-" + std::to_string(10 + n), "after");
    }));
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (DatabaseTestPeer::waiting_until_no_full_read(*db) < 2 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_EQ(DatabaseTestPeer::waiting_until_no_full_read(*db), 2u);
  go_on.set_value();
  for (auto& answered : edits) EXPECT_TRUE(answered.get().ok());
  (void)search.get();  // its read met the cut -wal: an error, or rows read before the cut
  DatabaseTestPeer::before_full_read_rows(*db, nullptr);

  EXPECT_EQ(set_aside(library).size(), 2u) << "one -wal and its -shm";
  EXPECT_EQ(log.matching("set aside").size(), 1u);
  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(missing_edits(*restarted, 10, 2), 0);
}

// Bytes of a frame SQLite has not yet copied into db.sqlite changed by another program: its
// index still names the frame, so only the checksum chain tells.
struct FrameDamage {
  const char* name;
  enum { kZeroFrame, kFlipOneBit, kZeroBlock } act;
  bool one_large_commit;  // more frames than a checkpoint is due at, in one commit
};

class WalKeeperFrameDamage : public testing::TestWithParam<FrameDamage> {};

TEST_P(WalKeeperFrameDamage, reaches_no_checkpoint_and_the_log_names_the_loss) {
  const FrameDamage& damage = GetParam();
  const fs::path library = test::unique_temp_dir("wal-frame") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  ASSERT_EQ(db->checkpoint().value(), kEmptied);  // the schema in db.sqlite
  // Holds back the checkpoint the schedule makes due at once for a long -wal, which may look at
  // the files before the damage or after it: the log and the files tell, not the call below.
  sqlite3* reader = test::open_second_connection(library);
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM settings;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  const std::string library_before = contents(library);
  const test::LogCapture log;
  if (damage.one_large_commit) {
    const Result<void> saved = db->set_setting("edit-0", std::string(4 << 20, 'x'));
    ASSERT_TRUE(saved.ok()) << saved.error();
  } else {
    edit(*db, 0, 40);
  }
  const int answered = damage.one_large_commit ? 1 : 40;
  const fs::path wal = companion(library, "-wal");
  const WalShape shape = shape_of(wal);
  ASSERT_GT(shape.frames, damage.one_large_commit ? 1000u : 10u);
  // Far from both ends: the header and the last commit frame are as the index says.
  const off_t frame = shape.frame_offset(shape.frames * 3 / 4);
  switch (damage.act) {
    case FrameDamage::kZeroFrame:
      write_at(wal, frame, std::string(24 + shape.page_size, '\0'));
      break;
    case FrameDamage::kFlipOneBit:
      flip_bit_at(wal, frame + 24 + shape.page_size / 3);
      break;
    case FrameDamage::kZeroBlock:
      write_at(wal, frame / 4096 * 4096, std::string(4096, '\0'));
      break;
  }
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_TRUE(db->checkpoint().ok());
  EXPECT_EQ(log.matching("fails SQLite's checksum").size(), 1u);
  EXPECT_EQ(named_losses(log), answered);
  EXPECT_EQ(set_aside(library).size(), 2u);
  EXPECT_EQ(contents(library), library_before) << "nothing was copied into db.sqlite";
  edit(*db, 100, 3);
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "3");
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, WalKeeperFrameDamage,
    testing::Values(FrameDamage{"zeroed_frame", FrameDamage::kZeroFrame, false},
                    FrameDamage{"one_bit", FrameDamage::kFlipOneBit, false},
                    FrameDamage{"zeroed_block", FrameDamage::kZeroBlock, false},
                    FrameDamage{"one_bit_in_a_long_commit", FrameDamage::kFlipOneBit, true}),
    [](const testing::TestParamInfo<FrameDamage>& info) { return std::string(info.param.name); });

// The -wal deleted while another name still reaches it, and a frame changed through that name:
// what VORN holds open is no longer what SQLite wrote, so nothing is saved from it.
TEST(WalKeeper, a_deleted_wal_with_a_changed_frame_is_not_copied) {
  const fs::path library = test::unique_temp_dir("wal-deleted-frame") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
  edit(*db, 0, 40);
  const fs::path wal = companion(library, "-wal");
  const fs::path other_name = library.parent_path() / "elsewhere";
  fs::create_hard_link(wal, other_name);
  ASSERT_TRUE(fs::remove(wal));
  const WalShape shape = shape_of(other_name);
  flip_bit_at(other_name, shape.frame_offset(shape.frames * 3 / 4) + 24 + 100);
  const std::string library_before = contents(library);
  const test::LogCapture log;
  edit(*db, 100, 1);
  EXPECT_EQ(log.matching("fails SQLite's checksum").size(), 1u);
  EXPECT_EQ(named_losses(log), 40);
  EXPECT_EQ(contents(library), library_before) << "nothing was copied into db.sqlite";
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "1");
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

// While it lives, nothing in `folder` can be renamed, as in a read-only data folder: made
// immutable for root (whom permissions do not stop), read-only for anyone else.
class UnrenamableFolder {
 public:
  explicit UnrenamableFolder(const fs::path& folder) : folder_(folder) { set(true); }
  ~UnrenamableFolder() { set(false); }
  UnrenamableFolder(const UnrenamableFolder&) = delete;
  UnrenamableFolder& operator=(const UnrenamableFolder&) = delete;

 private:
  void set(bool locked) {
    if (::geteuid() != 0) {
      ::chmod(folder_.c_str(), locked ? 0555 : 0755);
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }

  fs::path folder_;
};

TEST(WalKeeper, a_damaged_wal_that_cannot_be_moved_has_its_loss_named_and_edits_refused) {
  const fs::path library = test::unique_temp_dir("wal-unmovable") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 3);
  const fs::path probe = library.parent_path() / "probe";
  std::ofstream(probe).put('x');
  const test::LogCapture log;
  {
    const UnrenamableFolder locked(library.parent_path());
    if (::rename(probe.c_str(), (probe.string() + "-moved").c_str()) == 0) {
      GTEST_SKIP() << "this file system lets every rename through";
    }
    const fs::path wal = companion(library, "-wal");
    ASSERT_EQ(::truncate(wal.c_str(), static_cast<off_t>(fs::file_size(wal) / 2)), 0);
    const Result<void> refused = db->set_setting("edit-3", "value");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kWalNotSetAside);
  }
  EXPECT_EQ(named_losses(log), 3);
  EXPECT_EQ(log.matching("cannot be moved").size(), 1u);
  EXPECT_TRUE(set_aside(library).empty());
}

TEST(WalKeeper, an_older_shm_put_back_reverts_no_edit) {
  const fs::path library = test::unique_temp_dir("wal-old-shm") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  edit(*db, 0, 10);
  const fs::path shm = companion(library, "-shm");
  const std::string older = contents(shm);
  edit(*db, 10, 10);
  const test::LogCapture log;
  write_in_place(shm, older);
  edit(*db, 20, 5);
  EXPECT_EQ(log.matching("-shm was put back to an older copy").size(), 1u);
  EXPECT_TRUE(set_aside(library).empty());
  EXPECT_EQ(missing_edits(*db, 0, 25), 0);
  std::shared_ptr<Database> restarted = restart_from(*db, library);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(missing_edits(*restarted, 0, 25), 0);
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
  EXPECT_EQ(ask_library_file_alone(library, kCountEdits), "25");
  EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
}

// Another database's -wal placed beside db.sqlite before the start: one that changed a page
// of its own db file, which db.sqlite holds something else at.
std::string foreign_wal(const fs::path& dir) {
  const fs::path other = dir / "other.sqlite";
  sqlite3* writer = nullptr;
  EXPECT_EQ(sqlite3_open(other.c_str(), &writer), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x); "
                         "INSERT INTO t VALUES (randomblob(100)); PRAGMA wal_checkpoint(TRUNCATE); "
                         "UPDATE t SET x = randomblob(100);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::string wal = contents(companion(other, "-wal"));
  sqlite3_close(writer);
  return wal;
}

struct ForeignWal {
  const char* name;
  bool library_file_sound;  // else every page after the first is overwritten
};

class WalKeeperForeignWal : public testing::TestWithParam<ForeignWal> {};

TEST_P(WalKeeperForeignWal, a_start_it_keeps_from_opening_leaves_both_files_byte_for_byte) {
  const ForeignWal& start = GetParam();
  const fs::path dir = test::unique_temp_dir("wal-foreign");
  const std::string placed = foreign_wal(dir);
  const fs::path library = dir / "mine" / "db.sqlite";
  {
    std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
    edit(*db, 0, 3, "mine");
    { const Database::FinalHold held = db->checkpoint_for_exit(); }
  }
  if (!start.library_file_sound) {
    write_at(library, 4096, std::string(fs::file_size(library) - 4096, 'x'));
  }
  const std::string library_before = contents(library);
  {
    std::ofstream out(companion(library, "-wal"), std::ios::binary | std::ios::trunc);
    out << placed;
  }
  fs::remove(companion(library, "-shm"));
  const test::LogCapture log;
  Result<std::shared_ptr<Database>> opened = Database::open(library, kNoCheckpoints);
  EXPECT_EQ(log.matching("does not open with the -wal beside it").size(), 1u);
  EXPECT_EQ(contents(library), library_before);
  std::vector<std::string> aside = set_aside(library);
  std::erase_if(aside, [](const std::string& name) { return !name.starts_with("db.sqlite-wal."); });
  if (start.library_file_sound) {
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(library.parent_path() / aside.front()), placed);
    EXPECT_EQ((*opened)->get_setting("edit-1").value(), "mine");
    EXPECT_EQ(ask_library_file_alone(library, "PRAGMA integrity_check"), "ok");
  } else {
    EXPECT_FALSE(opened.ok());
    EXPECT_TRUE(aside.empty()) << "put back";
    EXPECT_EQ(contents(companion(library, "-wal")), placed);
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, WalKeeperForeignWal,
                         testing::Values(ForeignWal{"library_file_sound", true},
                                         ForeignWal{"library_file_damaged_too", false}),
                         [](const testing::TestParamInfo<ForeignWal>& info) {
                           return std::string(info.param.name);
                         });

TEST(WalKeeper, a_start_names_the_commits_recovery_drops_and_keeps_a_copy_of_the_wal) {
  const fs::path library = test::unique_temp_dir("wal-recovery") / "db.sqlite";
  std::shared_ptr<Database> db = Database::open(library, kNoCheckpoints).value();
  ASSERT_EQ(db->checkpoint().value(), kEmptied);
  edit(*db, 0, 40);
  // Left as a kill -9 leaves them, then one bit flipped three quarters of the way in.
  const fs::path dir = library.parent_path() / "killed";
  fs::create_directories(dir);
  {
    const auto hold = DatabaseTestPeer::hold(*db);
    fs::copy_file(library, dir / "db.sqlite");
    fs::copy_file(companion(library, "-wal"), dir / "db.sqlite-wal");
  }
  const fs::path wal = dir / "db.sqlite-wal";
  const WalShape shape = shape_of(wal);
  flip_bit_at(wal, shape.frame_offset(shape.frames * 3 / 4) + 24 + 100);
  const std::string damaged = contents(wal);

  const test::LogCapture log;
  std::shared_ptr<Database> restarted = Database::open(dir / "db.sqlite", kNoCheckpoints).value();
  const int missing = missing_edits(*restarted, 0, 40);
  EXPECT_GT(missing, 0);
  const std::vector<std::string> lines = log.matching("drops the");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("drops the " + std::to_string(missing) + " after it"), std::string::npos)
      << lines[0];
  const std::vector<std::string> aside = set_aside(dir / "db.sqlite");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(contents(dir / aside.front()), damaged);
}

}  // namespace
}  // namespace vorn
