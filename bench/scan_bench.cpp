// The folder scanner on a generated tree of 100,000 tiny image files in 1,000 folders: first
// scan into an empty library, unchanged rescan, rescan after touching 1,000 files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "db/database.h"
#include "scanner/folder_scanner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;

// The tree is generated once per run; every benchmark scans the same tree.
const fs::path& tree_root() {
  static const fs::path root = [] {
    const fs::path dir = vorn::bench_temp_dir() / "tree";
    for (int folder = 0; folder < kFolders; ++folder) {
      const fs::path sub = dir / ("album" + std::to_string(folder));
      fs::create_directories(sub);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        std::ofstream(sub / ("IMG_" + std::to_string(file) + ".jpg")) << 'x';
      }
    }
    return dir;
  }();
  return root;
}

struct Library {
  fs::path dir;
  std::shared_ptr<vorn::Database> db;
  int64_t folder = 0;
};

Library open_library(const std::string& name) {
  Library library;
  library.dir = vorn::bench_temp_dir() / ("library-" + name);
  fs::remove_all(library.dir);
  auto opened = vorn::Database::open(library.dir / "db.sqlite");
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    std::exit(1);
  }
  library.db = std::move(opened).value();
  library.folder = *library.db->insert_folder(tree_root().string());
  return library;
}

vorn::ScanResult scan(Library& library) {
  auto result = vorn::scan_folder(*library.db, library.folder, tree_root().string(),
                                  library.dir / "data");
  if (!result) {
    std::fprintf(stderr, "scan: %s\n", result.error().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

void touch_files(int count, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  for (int i = 0; i < count; ++i) {
    const fs::path file = tree_root() / ("album" + std::to_string(i % kFolders)) /
                          ("IMG_" + std::to_string(i / kFolders) + ".jpg");
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

void BM_FirstScan(benchmark::State& state) {
  tree_root();
  Library library;
  for (auto _ : state) {
    state.PauseTiming();
    library = Library();  // the previous library closes outside the timing
    library = open_library("first");
    state.ResumeTiming();
    const vorn::ScanResult result = scan(library);
    if (result.changed != kFiles) state.SkipWithError("not every file was indexed");
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(kFiles) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UnchangedRescan(benchmark::State& state) {
  Library library = open_library("unchanged");
  scan(library);
  for (auto _ : state) {
    const vorn::ScanResult result = scan(library);
    if (result.changed != 0) state.SkipWithError("an unchanged tree changed");
  }
}
BENCHMARK(BM_UnchangedRescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RescanAfterTouching1000(benchmark::State& state) {
  Library library = open_library("touched");
  scan(library);
  int64_t stamp = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    touch_files(1'000, ++stamp);
    state.ResumeTiming();
    const vorn::ScanResult result = scan(library);
    if (result.changed != 1'000) state.SkipWithError("not every touched file was found");
  }
}
BENCHMARK(BM_RescanAfterTouching1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
