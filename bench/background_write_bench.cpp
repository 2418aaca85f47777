// What the library's background writers pay on a disk whose every sync takes its time: the
// EXIF backfill over a generated library (every photo a real file with a lens in its EXIF,
// hard links to one small JPEG), through the program's own road (exif_backfill_thread, with
// the checkpoint schedule running), once with syncs that cost nothing more than the machine's
// own and once with every sync made 5 ms slower (bench/slow_sync_vfs.h). Both run in the same
// program on the same file, the free one first; the slow one reports its time as a ratio to
// it ("x_free_sync") and the syncs it paid per photo.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "db/database.h"
#include "exif_fixtures.h"
#include "library/exif_backfill.h"
#include "slow_sync_vfs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

constexpr int kLinksPerSample = 10'000;

void raw_exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  char* message = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    fail(std::string("generate: ") + (message ? message : sqlite3_errmsg(db)));
  }
  sqlite3_close(db);
}

// A library of `photos` unread photos, each a link to the same JPEG with a lens. The rows
// carry no embedding, as a freshly scanned folder's do when the backfill reads it.
struct Library {
  fs::path file;
  int photos = 0;
};

const Library& library(int photos) {
  static const vorn::BenchTempDir dir("background-write-bench");
  static std::map<int, Library> made;
  if (auto found = made.find(photos); found != made.end()) return found->second;
  const fs::path root = dir.path() / std::to_string(photos);
  const fs::path folder = root / "photos";
  fs::create_directories(folder);
  const vorn::test::Bytes jpeg =
      vorn::test::jpeg_with_exif(vorn::test::lens_tiff("XF 35mm F1.4 R", 35, 1));
  fs::path sample;
  for (int i = 0; i < photos; ++i) {
    // A new sample now and then: a file system bounds the links to one file (ext4: 65,000).
    if (i % kLinksPerSample == 0) {
      sample = root / ("sample-" + std::to_string(i) + ".jpg");
      std::ofstream(sample, std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()),
                 static_cast<std::streamsize>(jpeg.size()));
    }
    const fs::path photo = folder / ("IMG_" + std::to_string(i) + ".jpg");
    if (::link(sample.c_str(), photo.c_str()) != 0) fail("link: " + photo.string());
  }
  const fs::path file = root / "db.sqlite";
  if (auto opened = vorn::Database::open(file, {std::chrono::hours(1), std::chrono::hours(1)});
      !opened.ok()) {
    fail("open: " + opened.error());
  }
  const std::string base = folder.string() + "/IMG_";
  raw_exec(file,
           "INSERT INTO folders(path, display_path, created_at) VALUES('" + folder.string() +
               "', '" + folder.string() +
               "', 1);"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
               std::to_string(photos) +
               ") INSERT INTO files(folder_id, path, display_path, filename, size, mtime, "
               "created_at) SELECT 1, '" +
               base + "' || i || '.jpg', '" + base + "' || i || '.jpg', 'IMG_' || i || '.jpg', " +
               std::to_string(jpeg.size()) +
               ", 1600000000 + i, 0 FROM n; PRAGMA wal_checkpoint(TRUNCATE);");
  return made.emplace(photos, Library{file, photos}).first->second;
}

// Every photo unread again, and no -wal left: each run starts from the same file.
void mark_unread(const Library& lib) {
  raw_exec(lib.file,
           "UPDATE files SET lens = NULL, focal_length = NULL, exif_checked = 0;"
           "PRAGMA wal_checkpoint(TRUNCATE);");
}

// The free run's time per photo count, for the slow run's ratio.
std::map<int, double>& free_seconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_LensBackfill(benchmark::State& state) {
  const Library& lib = library(static_cast<int>(state.range(0)));
  const auto delay = std::chrono::microseconds(state.range(1));
  double total = 0;
  uint64_t syncs = 0;
  for (auto _ : state) {
    mark_unread(lib);
    const vorn::SlowSyncVfs vfs(delay);
    auto opened = vorn::Database::open(lib.file);  // the program's own checkpoint schedule
    if (!opened.ok()) return state.SkipWithError(opened.error().c_str());
    std::shared_ptr<vorn::Database> db = std::move(opened).value();
    const Clock::time_point start = Clock::now();
    vorn::exif_backfill_thread(db);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    syncs += vfs.syncs();
    if (!db->get_exif_pending(1, 0).value().empty()) state.SkipWithError("photos left unread");
    db.reset();  // its checkpoints end while the slow VFS is still there
    state.SetIterationTime(took);
    total += took;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["photos_per_s"] = lib.photos / mean;
  state.counters["syncs_per_photo"] =
      static_cast<double>(syncs) / static_cast<double>(state.iterations()) / lib.photos;
  if (delay.count() == 0) {
    free_seconds()[lib.photos] = mean;
  } else if (auto free = free_seconds().find(lib.photos); free != free_seconds().end()) {
    state.counters["x_free_sync"] = mean / free->second;
  }
}
BENCHMARK(BM_LensBackfill)
    ->ArgNames({"photos", "sync_us"})
    ->Args({100'000, 0})
    ->Args({100'000, 5'000})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
