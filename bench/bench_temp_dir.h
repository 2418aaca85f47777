// The one folder a benchmark program writes its generated files into: a fresh folder under the
// system's temporary directory (TMPDIR), named after the program, removed with its whole tree
// when the program ends normally — main returning (after benchmarks that stopped with
// SkipWithError too) or std::exit after a failed set-up. A killed or crashed run still leaves
// it behind; the name tells which program made it.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorn {

class BenchTempDir {
 public:
  // Makes TMPDIR/vorn-PROGRAM-XXXXXX. Without it no benchmark can run, so a failure ends the
  // program with a message.
  explicit BenchTempDir(const std::string& program) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vorn-" + program + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::exit(1);
    }
    path_ = pattern;
  }
  ~BenchTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchTempDir(const BenchTempDir&) = delete;
  BenchTempDir& operator=(const BenchTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program's folder, made at the first call. Static objects made later, such as a library
// opened inside the folder, are destroyed at exit before it.
inline const std::filesystem::path& bench_temp_dir() {
  static const BenchTempDir dir(program_invocation_short_name);
  return dir.path();
}

}  // namespace vorn
