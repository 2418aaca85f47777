// The copy of the -wal kept in memory, against a -wal that SQLite itself writes.
#include "db/wal_mirror.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A library in WAL mode whose -wal only SQLite's own calls write, as the connection leaves it.
class WalMirrorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(library_.c_str(), &db_), SQLITE_OK);
    sqlite3_wal_hook(db_, &WalMirrorTest::on_commit, this);
    run("PRAGMA journal_mode=WAL; CREATE TABLE t (v TEXT)");
    wal_fd_ = ::open(wal_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(wal_fd_, 0);
  }
  void TearDown() override {
    ::close(wal_fd_);
    sqlite3_close(db_);
  }
  void run(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  void insert(int rows) {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") INSERT INTO t SELECT printf('%.500c', 'x') FROM n");
  }
  // What the mirror writes back, as a file of its own.
  std::string written_back() const {
    const fs::path copy = dir_ / "copy";
    const int fd = ::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(fd >= 0 && mirror_.write_back(fd));
    ::close(fd);
    return contents(copy);
  }
  static int on_commit(void* self, sqlite3*, const char*, int frames) {
    static_cast<WalMirrorTest*>(self)->frames_ = frames;
    return SQLITE_OK;
  }

  fs::path dir_ = test::unique_temp_dir("wal-mirror");
  fs::path library_ = dir_ / "db.sqlite";
  fs::path wal_ = dir_ / "db.sqlite-wal";
  sqlite3* db_ = nullptr;
  int wal_fd_ = -1;
  int frames_ = 0;
  WalMirror mirror_;
};

TEST_F(WalMirrorTest, holds_the_committed_wal_through_its_restart) {
  insert(40);
  mirror_.follow(wal_fd_, frames_, wal_.string());
  insert(40);
  mirror_.follow(wal_fd_, frames_, wal_.string());
  EXPECT_EQ(mirror_.frames(), static_cast<std::size_t>(frames_));
  EXPECT_EQ(written_back(), contents(wal_));

  // Every frame copied: the next write starts the -wal over from its header, shorter than
  // the frames of the earlier one that stay beyond it.
  run("PRAGMA wal_checkpoint(PASSIVE)");
  insert(1);
  ASSERT_LT(frames_, static_cast<int>(mirror_.frames()));
  mirror_.follow(wal_fd_, frames_, wal_.string());
  EXPECT_EQ(mirror_.frames(), static_cast<std::size_t>(frames_));
  const std::string wal = contents(wal_);
  const std::string copy = written_back();
  ASSERT_LT(copy.size(), wal.size());
  EXPECT_EQ(copy, wal.substr(0, copy.size()));
}

TEST_F(WalMirrorTest, holds_nothing_it_cannot_hold_whole) {
  insert(10);
  const test::LogCapture log;
  const int past_the_bound = static_cast<int>(WalMirror::kMaxBytes / 4096);
  mirror_.follow(wal_fd_, past_the_bound, wal_.string());
  mirror_.follow(wal_fd_, past_the_bound, wal_.string());
  EXPECT_EQ(mirror_.frames(), 0u);
  EXPECT_EQ(log.matching("longer than the copy VORN keeps").size(), 1u);

  mirror_.follow(wal_fd_, frames_, wal_.string());
  EXPECT_EQ(mirror_.frames(), static_cast<std::size_t>(frames_));
  // Cut short by another program before the mirror read the last write's frames.
  insert(10);
  ASSERT_EQ(::ftruncate(wal_fd_, 100), 0);
  mirror_.follow(wal_fd_, frames_, wal_.string());
  EXPECT_EQ(mirror_.frames(), 0u);
}

}  // namespace
}  // namespace vorn
