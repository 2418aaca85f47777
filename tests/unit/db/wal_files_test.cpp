// The look at the -wal and -shm (WalFiles) against an index header it cannot trust: another
// version of the index, or one failing its checksum, tells nothing, and nothing is taken for
// damage.
#include "db/wal_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Writes `value` into both copies of the -shm's index header at `offset`, as in memory, and
// when `sealed` the header's checksum made again (SQLite's running sum over its first 40
// bytes as native words), as SQLite itself would write it.
void write_both_header_copies(const fs::path& shm, std::size_t offset, uint32_t value,
                              bool sealed) {
  const int fd = ::open(shm.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::array<uint32_t, 12> header{};
  ASSERT_EQ(::pread(fd, header.data(), sizeof header, 0), static_cast<ssize_t>(sizeof header));
  header[offset / 4] = value;
  if (sealed) {
    uint32_t s0 = 0;
    uint32_t s1 = 0;
    for (std::size_t i = 0; i < 10; i += 2) {
      s0 += header[i] + s1;
      s1 += header[i + 1] + s0;
    }
    header[10] = s0;
    header[11] = s1;
  }
  for (const off_t copy : {off_t{0}, off_t{48}}) {
    ASSERT_EQ(::pwrite(fd, header.data(), sizeof header, copy),
              static_cast<ssize_t>(sizeof header));
  }
  ::close(fd);
}

uint32_t header_field(const fs::path& shm, std::size_t offset) {
  uint32_t value = 0;
  const int fd = ::open(shm.c_str(), O_RDONLY);
  EXPECT_EQ(::pread(fd, &value, sizeof value, static_cast<off_t>(offset)),
            static_cast<ssize_t>(sizeof value));
  ::close(fd);
  return value;
}

struct UntrustedHeader {
  const char* name;
  std::size_t offset;
  uint32_t (*changed)(uint32_t);
  bool sealed;  // with a checksum that holds
};

class WalFilesUntrustedHeader : public testing::TestWithParam<UntrustedHeader> {};

TEST_P(WalFilesUntrustedHeader, cannot_tell_and_tells_again_once_it_is_back) {
  const UntrustedHeader& header = GetParam();
  const fs::path library = test::unique_temp_dir("wal-files") / "db.sqlite";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(library.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE "
                         "t(x); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::atomic<wal_format::ReadAt> read_at{&::pread};
  const WalFiles files(library.string(), read_at);
  ASSERT_TRUE(files.watching());
  ASSERT_EQ(files.inspect().state, WalState::kSound);

  const fs::path shm = library.string() + "-shm";
  const uint32_t was = header_field(shm, header.offset);
  write_both_header_copies(shm, header.offset, header.changed(was), header.sealed);
  for (const WalLook look : {WalLook::kEnds, WalLook::kEveryFrameToCopy}) {
    EXPECT_EQ(files.inspect(look).state, WalState::kCannotTell);
  }
  write_both_header_copies(shm, header.offset, was, true);
  EXPECT_EQ(files.inspect(WalLook::kEveryFrameToCopy).state, WalState::kSound);
  sqlite3_close(writer);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, WalFilesUntrustedHeader,
    testing::Values(
        // A layout of the index this code does not know.
        UntrustedHeader{"another_version", 0, [](uint32_t) { return uint32_t{3007001}; }, true},
        // More frames than the -wal holds, the checksum not made again: not a -wal cut short.
        UntrustedHeader{"failed_checksum", 16, [](uint32_t frames) { return frames + 50; }, false}),
    [](const testing::TestParamInfo<UntrustedHeader>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vorn
