// The look at the -wal and -shm (WalFiles) against an index header it cannot trust: another
// version of the index, or one failing its checksum, tells nothing, and nothing is taken for
// damage.
#include "db/wal_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Writes `value` into both copies of the -shm's index header at `offset`, as in memory.
void write_both_header_copies(const fs::path& shm, std::size_t offset, uint32_t value) {
  const int fd = ::open(shm.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (const std::size_t copy : {std::size_t{0}, std::size_t{48}}) {
    ASSERT_EQ(::pwrite(fd, &value, sizeof value, static_cast<off_t>(copy + offset)),
              static_cast<ssize_t>(sizeof value));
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
  const WalFiles files(library.string());
  ASSERT_TRUE(files.watching());
  ASSERT_EQ(files.inspect().state, WalState::kSound);

  const fs::path shm = library.string() + "-shm";
  const uint32_t was = header_field(shm, header.offset);
  write_both_header_copies(shm, header.offset, header.changed(was));
  for (const WalLook look : {WalLook::kEnds, WalLook::kEveryFrameToCopy}) {
    EXPECT_EQ(files.inspect(look).state, WalState::kCannotTell);
  }
  write_both_header_copies(shm, header.offset, was);
  EXPECT_EQ(files.inspect(WalLook::kEveryFrameToCopy).state, WalState::kSound);
  sqlite3_close(writer);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, WalFilesUntrustedHeader,
    testing::Values(
        // A layout of the index this code does not know.
        UntrustedHeader{"another_version", 0, [](uint32_t) { return uint32_t{3007001}; }},
        // More frames than the -wal holds, the checksum not made again: not a -wal cut short.
        UntrustedHeader{"failed_checksum", 16, [](uint32_t frames) { return frames + 50; }}),
    [](const testing::TestParamInfo<UntrustedHeader>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vorn
