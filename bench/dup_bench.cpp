// Duplicate finding over a library of 10,000 photos whose thumbnails are all cached (the
// usual case once the prewarm has run): one metadata lookup and one SHA-256 of a ~25 KB file
// per photo, then the grouping. Every tenth thumbnail repeats the one before it, so a tenth
// of the library forms groups. The library and cache are generated once per run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "db/database.h"
#include "library/duplicates.h"
#include "library/thumbnail_cache.h"
#include "utils/sha256.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 10'000;
constexpr std::size_t kThumbnailBytes = 25'000;

struct Library {
  fs::path data_dir;
  std::shared_ptr<Database> db;
};

const Library& library() {
  static const Library made = [] {
    Library lib;
    lib.data_dir = bench_temp_dir() / "library";
    lib.db = std::move(Database::open(lib.data_dir / "db.sqlite")).value();
    const int64_t folder = std::move(lib.db->insert_folder("/bench/photos")).value();
    const fs::path cache = thumbnail_dir(lib.data_dir);
    fs::create_directories(cache);
    std::mt19937 random(7);
    std::vector<char> bytes(kThumbnailBytes);
    for (int i = 0; i < kPhotos; ++i) {
      const std::string path = "/bench/photos/img" + std::to_string(i) + ".jpg";
      (void)lib.db->upsert_file(folder, path, path, "img" + std::to_string(i) + ".jpg", 1, 1000);
      if (i % 10 != 9) {
        for (char& b : bytes) b = static_cast<char>(random());
      }
      std::ofstream(thumbnail_key(cache, path, 1000), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return lib;
  }();
  return made;
}

void BM_FindDuplicates(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    auto groups = duplicates_worker(lib.data_dir, std::nullopt, *lib.db);
    if (!groups) {
      state.SkipWithError(groups.error().c_str());
      break;
    }
    if (groups->size() != kPhotos / 10) state.SkipWithError("unexpected number of groups");
    benchmark::DoNotOptimize(groups);
  }
  state.SetLabel("10,000 cached thumbnails");
}

// The two parts of a run on their own: reading the library, and hashing every thumbnail on
// one thread (the finder spreads the hashing over a few).
void BM_ReadLibrary(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(lib.db->get_all_photos());
}

void BM_HashThumbnailsOneThread(benchmark::State& state) {
  const fs::path cache = thumbnail_dir(library().data_dir);
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(cache)) {
      benchmark::DoNotOptimize(file_sha256_hex(entry.path()));
    }
  }
}

BENCHMARK(BM_ReadLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashThumbnailsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
