// What the checkpoints that copy the -wal into db.sqlite cost the user's edits, on a generated
// library of 100,000 photos with 768-float embeddings. The floor, measured once per run on the
// same file: rating edits of random photos with no checkpoint at all. Against it:
//   BM_RatingEdits/pause_us:2000: an edit every 2 ms (far above a hand's pace), with the
//     program's own checkpoints; /pause_us:0: edits with no pause, so that every checkpoint is
//     as large as the schedule lets it grow. Each reports its mean, 99th percentile and slowest
//     edit as ratios to the median of the floor of its pace ("x_floor_*").
//   BM_CheckpointAfterEdits/N: one settle checkpoint (copy, sync, empty the -wal, on a
//     connection of its own) after N edits, as a ratio to the floor's median edit.
//   BM_EditAnswer/settled:0: one edit's answer as the program gives it (synchronous FULL: the
//     -wal synced at commit); /settled:1: the same edit with the settle checkpoint run before
//     the answer, so that db.sqlite holds it. Both as ratios to an edit without any sync
//     (the same UPDATE through a raw connection with synchronous NORMAL), measured in the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp_dir.h"
#include "db/database.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::hours;

constexpr int kPhotos = 100'000;
constexpr int kDimensions = 768;
constexpr vorn::CheckpointSchedule::Delays kNoCheckpoints{hours(1), hours(1)};
constexpr vorn::Database::CheckpointReach kEmptied = vorn::Database::CheckpointReach::kWalEmptied;

// One statement through a raw connection, then checkpointed: the generator is not what is
// measured. The embeddings are random bytes of an embedding's size: only their pages count.
fs::path generate(const fs::path& dir) {
  const fs::path file = dir / "db.sqlite";
  if (auto opened = vorn::Database::open(file, kNoCheckpoints); !opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    std::exit(1);
  }
  const std::string sql =
      "INSERT INTO folders(path, display_path, created_at) VALUES('/bench', '/bench', 1);"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
      std::to_string(kPhotos) +
      ") INSERT INTO files(folder_id, path, display_path, filename, size, mtime, created_at, "
      "embedding, ai_processed) SELECT 1, '/bench/IMG_' || i || '.jpg', '/bench/IMG_' || i || "
      "'.jpg', 'IMG_' || i || '.jpg', 1000, 1600000000 + i, 0, randomblob(" +
      std::to_string(kDimensions * 4) + "), 3 FROM n; PRAGMA wal_checkpoint(TRUNCATE);";
  sqlite3* db = nullptr;
  char* message = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "generate: %s\n", message ? message : sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_close(db);
  return file;
}

const fs::path& library() {
  static const vorn::BenchTempDir dir("checkpoint-bench");
  static const fs::path file = generate(dir.path());
  return file;
}

std::shared_ptr<vorn::Database> open_library(vorn::CheckpointSchedule::Delays delays) {
  auto opened = vorn::Database::open(library(), delays);
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    std::exit(1);
  }
  return *opened;
}

// Rates a random photo; the time the call took.
double timed_edit(vorn::Database& db, std::mt19937& rng) {
  std::uniform_int_distribution<int64_t> photo(1, kPhotos);
  std::uniform_int_distribution<int64_t> stars(1, 5);
  const int64_t id = photo(rng);
  const int64_t rating = stars(rng);
  const Clock::time_point start = Clock::now();
  const vorn::Result<void> rated = db.set_rating(id, rating);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (!rated.ok()) {
    std::fprintf(stderr, "set_rating: %s\n", rated.error().c_str());
    std::exit(1);
  }
  return took;
}

double percentile(std::vector<double> times, double share) {
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, static_cast<std::size_t>(share * times.size()))];
}

// The floor of one pace: the edits' median with no checkpoint at all, 2,000 edits after 200
// to warm the cache, measured once per run. Paced edits are slower by themselves (the thread
// sleeps between them and comes back to cold caches), so each pace has its own floor.
double floor_edit_seconds(std::chrono::microseconds pause) {
  static std::map<long, double> floors;
  if (auto found = floors.find(pause.count()); found != floors.end()) return found->second;
  std::shared_ptr<vorn::Database> db = open_library(kNoCheckpoints);
  std::mt19937 rng(3);
  std::vector<double> times;
  for (int i = 0; i < 2200; ++i) {
    const double took = timed_edit(*db, rng);
    if (i >= 200) times.push_back(took);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  // Leaves the file as the next benchmark expects it: no -wal left to copy.
  (void)db->checkpoint_for_exit();
  return floors.emplace(pause.count(), percentile(times, 0.5)).first->second;
}

void BM_RatingEdits(benchmark::State& state) {
  const auto pause = std::chrono::microseconds(state.range(0));
  const double floor = floor_edit_seconds(pause);
  std::shared_ptr<vorn::Database> db = open_library({});  // the program's own schedule
  std::mt19937 rng(5);
  std::vector<double> times;
  for (auto _ : state) {
    const double took = timed_edit(*db, rng);
    times.push_back(took);
    state.SetIterationTime(took);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  double total = 0;
  for (double t : times) total += t;
  state.counters["x_floor_mean"] = total / static_cast<double>(times.size()) / floor;
  state.counters["x_floor_p99"] = percentile(times, 0.99) / floor;
  state.counters["x_floor_max"] = percentile(times, 1.0) / floor;
  state.counters["max_ms"] = percentile(times, 1.0) * 1e3;
  state.counters["floor_us"] = floor * 1e6;
  (void)db->checkpoint_for_exit();
}
// Eight seconds each: several of the schedule's checkpoints fall inside.
BENCHMARK(BM_RatingEdits)
    ->ArgName("pause_us")
    ->Arg(2000)
    ->Arg(0)
    ->UseManualTime()
    ->MinTime(8)
    ->Unit(benchmark::kMicrosecond);

void BM_CheckpointAfterEdits(benchmark::State& state) {
  const double floor = floor_edit_seconds(std::chrono::microseconds(0));
  std::shared_ptr<vorn::Database> db = open_library(kNoCheckpoints);
  std::mt19937 rng(9);
  double total = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) timed_edit(*db, rng);
    const Clock::time_point start = Clock::now();
    const auto complete = db->checkpoint();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!complete.ok() || *complete != kEmptied)
      state.SkipWithError("the checkpoint left pages behind");
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["x_floor_edit"] = total / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_CheckpointAfterEdits)
    ->ArgName("edits")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The median of 1,000 rating edits (after 200) through a raw connection that never syncs at
// commit: the floor of an edit's answer.
double unsynced_edit_seconds() {
  static const double floor = [] {
    sqlite3* db = nullptr;
    sqlite3_open(library().c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE files SET rating = ?1 WHERE id = ?2", -1, &update, nullptr);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> photo(1, kPhotos);
    std::vector<double> times;
    for (int i = 0; i < 1200; ++i) {
      const Clock::time_point start = Clock::now();
      sqlite3_bind_int64(update, 1, 1 + i % 5);
      sqlite3_bind_int64(update, 2, photo(rng));
      sqlite3_step(update);
      sqlite3_reset(update);
      if (i >= 200) times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    sqlite3_finalize(update);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return percentile(times, 0.5);
  }();
  return floor;
}

void BM_EditAnswer(benchmark::State& state) {
  const bool settled = state.range(0) == 1;
  const double floor = unsynced_edit_seconds();
  std::shared_ptr<vorn::Database> db = open_library(kNoCheckpoints);
  std::mt19937 rng(13);
  std::vector<double> times;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    timed_edit(*db, rng);
    if (settled) {
      const auto emptied = db->checkpoint();
      if (!emptied.ok() || *emptied != kEmptied)
        state.SkipWithError("the checkpoint left the -wal");
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    times.push_back(took);
    state.SetIterationTime(took);
  }
  state.counters["x_floor_median"] = percentile(times, 0.5) / floor;
  state.counters["x_floor_p99"] = percentile(times, 0.99) / floor;
  state.counters["floor_us"] = floor * 1e6;
  (void)db->checkpoint_for_exit();
}
BENCHMARK(BM_EditAnswer)
    ->ArgName("settled")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  library();  // generated before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
