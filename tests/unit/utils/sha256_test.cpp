// File digests, read in blocks.
#include "utils/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_fixtures.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The "abc" digest is named so that the table below stays readable; it is compared as lowercase
// hex.
constexpr char kAbcSha[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(FileSha256Hex, hashes_empty_small_and_multi_block_files) {
  const fs::path dir = test::unique_temp_dir("sha");
  struct Case {
    std::string content;
    std::string digest;
  };
  // The last content has 1048577 bytes, so a reader that stops after one full block, or drops a
  // short final one, gives another digest.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", kAbcSha},
      // One byte past the 1 MiB read block.
      {std::string((1 << 20) + 1, 'a'),
       "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    // Each case overwrites the same file, so the traced size (0, 3 or 1048577) tells which one
    // failed.
    write_file(dir / "f", c.content);
    Result<std::string> digest = file_sha256_hex(dir / "f");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, c.digest);
  }
  // The error is compared whole, so putting the path in front of it breaks this check.
  Result<std::string> missing = file_sha256_hex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn
