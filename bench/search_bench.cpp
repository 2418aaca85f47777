// Description search over generated libraries of 10,000, 100,000 and 300,000 photos with
// 768-float embeddings, without the text encoder (the query embedding is fixed), against a
// floor measured in the same iterations: a plain single-thread matrix-vector product over a
// contiguous copy of the same embeddings plus nth_element for the best 500. Then the parts:
// the first search after opening (a full read of the library into the matrix), the full read
// of get_all_embeddings, and the AI queue worker's cost per job besides inference: channel,
// library writes, pauses skipped, the encoder answering at once.
//
// Every file goes into one folder under the temporary directory, removed when the program
// ends, also through a failed generator's exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ai/ai_queue_worker.h"
#include "ai/description_search.h"
#include "ai/tokenizer/tokenizer.h"
#include "bench_temp_dir.h"
#include "db/database.h"
#include "utils/parallel_pool.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDimensions = 768;

const fs::path& bench_dir() { return vorn::bench_temp_dir(); }

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::exit(1);  // runs the static destructors: the folder goes too
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    fail("generate", sqlite3_errmsg(db));
}

void unit_vector(std::mt19937& rng, float* v) {
  std::normal_distribution<float> gauss;
  float norm = 0;
  for (int i = 0; i < kDimensions; ++i) {
    v[i] = gauss(rng);
    norm += v[i] * v[i];
  }
  for (int i = 0; i < kDimensions; ++i) v[i] /= std::sqrt(norm);
}

void remove_library(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

std::shared_ptr<vorn::Database> open_library(const fs::path& file) {
  auto opened = vorn::Database::open(file);
  if (!opened.ok()) fail("open", opened.error());
  return std::move(opened).value();
}

// `photos` embedded photos (or waiting ones without an embedding), written through one raw
// connection in one transaction: the generator is not what is measured. The embeddings
// written are appended to `embeddings` when given, row after row.
std::shared_ptr<vorn::Database> make_library(const std::string& name, int photos, bool embedded,
                                             std::vector<float>* embeddings = nullptr) {
  const fs::path file = bench_dir() / name;
  // A repetition of a benchmark asks for the same name again: start from an empty library.
  remove_library(file);
  open_library(file);
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db,
                     "BEGIN; INSERT INTO folders(path, display_path, created_at) "
                     "VALUES('/bench', '/bench', 1);",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO files(folder_id, path, display_path, filename, size, "
                           "mtime, created_at, embedding, ai_processed) "
                           "VALUES(1, ?1, ?1, ?1, 1, 1, 1, ?2, ?3)",
                           -1, &insert, nullptr),
        db);
  std::mt19937 rng(7);
  std::vector<float> v(kDimensions);
  if (embeddings) embeddings->reserve(static_cast<std::size_t>(photos) * kDimensions);
  for (int i = 0; i < photos; ++i) {
    const std::string path = "/bench/IMG_" + std::to_string(i) + ".jpg";
    sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (embedded) {
      unit_vector(rng, v.data());
      sqlite3_bind_blob(insert, 2, v.data(), kDimensions * 4, SQLITE_TRANSIENT);
      if (embeddings) embeddings->insert(embeddings->end(), v.begin(), v.end());
    } else {
      sqlite3_bind_null(insert, 2);
    }
    sqlite3_bind_int64(insert, 3, embedded ? 3 : 0);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
  return open_library(file);
}

// One generated library at a time, with a contiguous copy of its embeddings for the floor:
// asking for another size drops the one before, file included.
struct SearchLibrary {
  int photos = 0;
  std::shared_ptr<vorn::Database> db;
  std::vector<float> embeddings;
};

SearchLibrary& search_library(int photos) {
  // The folder first, so that it is removed after the library has closed.
  static const fs::path& dir = bench_dir();
  static SearchLibrary library;
  if (library.photos != photos) {
    library = SearchLibrary{};
    remove_library(dir / "search.sqlite");
    library.db = make_library("search.sqlite", photos, true, &library.embeddings);
    library.photos = photos;
  }
  return library;
}

const std::vector<float>& query() {
  static const std::vector<float> q = [] {
    std::vector<float> v(kDimensions);
    std::mt19937 rng(99);
    unit_vector(rng, v.data());
    return v;
  }();
  return q;
}

// The engine the encoders are handed; it is never run. The tokenizer comes from the unit
// tests' generated fixtures in the same build tree.
std::optional<vorn::Engine> sessionless_engine() {
  const fs::path tokenizer = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tests" /
                             "fixtures" / "models" / "tokenizer.json";
  auto loaded = vorn::Tokenizer::from_file(tokenizer);
  if (!loaded.ok()) return std::nullopt;
  return vorn::Engine{std::move(loaded).value(), nullptr, nullptr};
}

const vorn::TextEncoder& fixed_query() {
  static const vorn::TextEncoder encoder = [](vorn::Engine&, std::string_view) {
    return vorn::Result<std::vector<float>>(query());
  };
  return encoder;
}

// What numpy's einsum plus argpartition does: per row a sum in eight vectorised partial sums
// (no fixed order, as a BLAS or numpy kernel adds), then a partial selection of the best 500.
float search_floor(const std::vector<float>& embeddings, std::vector<float>& scores) {
  const std::vector<float>& q = query();
  const std::size_t rows = embeddings.size() / kDimensions;
  scores.resize(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    const float* x = embeddings.data() + row * kDimensions;
    float partial[8] = {};
    for (std::size_t i = 0; i < kDimensions; i += 8) {
      for (std::size_t k = 0; k < 8; ++k) partial[k] += x[i + k] * q[i + k];
    }
    float sum = 0;
    for (float p : partial) sum += p;
    scores[row] = sum;
  }
  const auto nth = scores.begin() + static_cast<std::ptrdiff_t>(vorn::kDescriptionSearchLimit);
  std::nth_element(scores.begin(), nth, scores.end(), std::greater<>());
  return scores.front();
}

vorn::ParallelPool& search_pool() {
  static vorn::ParallelPool pool(vorn::usable_cores());
  return pool;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole search through the real call, and in the same iterations the floor; the time
// reported is the search's, the counters give the floor and the ratio of the two. The first
// search, which reads the library into the matrix, is made before the timing.
void BM_DescriptionSearch(benchmark::State& state) {
  std::optional<vorn::Engine> engine = sessionless_engine();
  if (!engine) return state.SkipWithError("build the unit tests first (tokenizer fixture)");
  SearchLibrary& library = search_library(static_cast<int>(state.range(0)));
  if (!vorn::search_by_description(*library.db, *engine, "query", search_pool(), fixed_query())
           .ok()) {
    return state.SkipWithError("search failed");
  }
  std::vector<float> floor_scores;
  double search_seconds = 0;
  double floor_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto found =
        vorn::search_by_description(*library.db, *engine, "query", search_pool(), fixed_query());
    const double search = seconds_since(start);
    if (!found.ok() || found->size() != vorn::kDescriptionSearchLimit) {
      return state.SkipWithError("search failed");
    }
    benchmark::DoNotOptimize(found);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(search_floor(library.embeddings, floor_scores));
    floor_seconds += seconds_since(start);
    search_seconds += search;
    state.SetIterationTime(search);
  }
  state.counters["floor_ms"] =
      benchmark::Counter(floor_seconds * 1e3 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(search_seconds / floor_seconds);
}
BENCHMARK(BM_DescriptionSearch)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A search on a library just opened: the matrix is read in full first.
void BM_FirstSearchAfterOpen(benchmark::State& state) {
  std::optional<vorn::Engine> engine = sessionless_engine();
  if (!engine) return state.SkipWithError("build the unit tests first (tokenizer fixture)");
  SearchLibrary& library = search_library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    library.db.reset();
    library.db = open_library(bench_dir() / "search.sqlite");
    state.ResumeTiming();
    auto found =
        vorn::search_by_description(*library.db, *engine, "query", search_pool(), fixed_query());
    if (!found.ok()) return state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstSearchAfterOpen)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadAllEmbeddings(benchmark::State& state) {
  vorn::Database& db = *search_library(static_cast<int>(state.range(0))).db;
  for (auto _ : state) {
    auto all = db.get_all_embeddings();
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ReadAllEmbeddings)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Jobs per iteration batch: photos waiting for the AI, each job embedded at once (no
// inference), stored and marked done; the pauses between jobs are skipped.
void BM_QueueWorkerPerJob(benchmark::State& state) {
  std::optional<vorn::Engine> engine = sessionless_engine();
  if (!engine) return state.SkipWithError("build the unit tests first (tokenizer fixture)");
  constexpr int kJobs = 1000;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = make_library("queue-" + std::to_string(round++) + ".sqlite", kJobs, false);
    auto slot = std::make_shared<vorn::EngineSlot>();
    slot->lock().replace(std::move(*engine), "cpu");
    auto [tx, rx] = vorn::make_ai_channel();
    for (int i = 1; i <= kJobs; ++i) {
      vorn::AiJob job{"/bench/IMG_" + std::to_string(i - 1) + ".jpg", std::nullopt, i, 0, false};
      (void)tx.try_send(job);
    }
    tx = vorn::AiJobSender();
    state.ResumeTiming();
    vorn::ai_queue_worker(
        std::move(rx),
        {.events = nullptr,
         .db = db,
         .engine = slot,
         .tag_cache = std::make_shared<vorn::TagCache>(),
         .tag_ready = std::make_shared<std::atomic<bool>>(true),
         .queue_generation = std::make_shared<std::atomic<uint64_t>>(0),
         .send_own = {},
         .embed = [](vorn::Engine&,
                     const fs::path&) { return vorn::Result<std::vector<float>>(query()); },
         .sleep = [](std::chrono::milliseconds) {},
         .now = std::chrono::steady_clock::now});
    state.PauseTiming();
    engine.emplace(std::move(*slot->lock().engine()));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_QueueWorkerPerJob)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
