#include "bench_temp_dir.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A benchmark program that fills its folder the way the benchmarks do (a tree with a library
// file) and then ends with `code`: 0 as when main returns, after a benchmark that stopped with
// SkipWithError too, and 1 as when a failed set-up calls std::exit. It prints the folder so the
// test knows it was made where TMPDIR points.
[[noreturn]] void fill_and_exit(int code) {
  const fs::path& dir = bench_temp_dir();
  fs::create_directories(dir / "library" / "cache");
  std::ofstream(dir / "library" / "db.sqlite") << "rows";
  std::fprintf(stderr, "made %s\n", fs::exists(dir / "library" / "db.sqlite") ? dir.c_str() : "");
  std::exit(code);
}

TEST(BenchTempDir, removes_its_tree_however_the_program_ends_normally) {
  const fs::path base = fs::temp_directory_path();
  const char* const before = std::getenv("TMPDIR");
  const std::string saved = before == nullptr ? "" : before;
  for (const int code : {0, 1}) {
    SCOPED_TRACE(code);
    std::string pattern = (base / "vorn-bench-dir-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path tmp = pattern;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EXIT(fill_and_exit(code), ::testing::ExitedWithCode(code),
                "made " + tmp.string() + "/vorn-" + program_invocation_short_name + "-");
    EXPECT_TRUE(fs::is_empty(tmp));
    fs::remove_all(tmp);
  }
  if (before == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace vorn
