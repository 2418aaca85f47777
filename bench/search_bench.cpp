// Description search over generated libraries of 10,000, 100,000 and 300,000 photos with
// 768-float embeddings, without the text encoder (the query embedding is fixed), against two
// floors measured in the same iterations: a plain single-thread matrix-vector product over a
// contiguous copy of the same embeddings plus nth_element for the best 500, and the time to
// read the matrix's bytes once on the threads the search scores on (memory bandwidth). Then
// the first search after opening, which waits for the matrix read ahead as setup starts it,
// against a plain SQLite read loop over the same blobs, with the memory it held at its peak;
// the full read of get_all_embeddings; and the AI queue worker's cost per job besides
// inference: channel, library writes, pauses skipped, the encoder answering at once.
//
// The scoring threads are one per core the program may run on: run it under taskset to set
// their number.
//
// Every file goes into one folder under the temporary directory, removed when the program
// ends, also through a failed generator's exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_queue_worker.h"
#include "ai/description_search.h"
#include "ai/tokenizer/tokenizer.h"
#include "bench_temp_dir.h"
#include "db/database.h"
#include "utils/detached_thread.h"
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

using Lanes = float __attribute__((vector_size(32)));

// Reads every byte of the matrix once, on the search's threads in parts as the search hands
// them out: the least time any scoring of it can take.
float read_matrix_once(const vorn::EmbeddingMatrix& matrix) {
  constexpr std::size_t kPartFloats = 256 * kDimensions;
  const std::size_t floats = matrix.blocks() * matrix.dimensions() * vorn::EmbeddingMatrix::kLanes;
  const float* values = matrix.block(0);
  const std::size_t parts = (floats + kPartFloats - 1) / kPartFloats;
  std::vector<float> part_sums(parts);
  search_pool().run(parts, [&](std::size_t part) {
    const std::size_t first = part * kPartFloats;
    const std::size_t last = std::min(first + kPartFloats, floats);
    Lanes a = {}, b = {}, c = {}, d = {};
    for (std::size_t i = first; i + 32 <= last; i += 32) {
      Lanes v[4];
      std::memcpy(v, values + i, sizeof v);
      a += v[0];
      b += v[1];
      c += v[2];
      d += v[3];
    }
    const Lanes sum = a + b + c + d;
    part_sums[part] = sum[0] + sum[7];
  });
  float total = 0;
  for (float sum : part_sums) total += sum;
  return total;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole search through the real call, and in the same iterations the floors; the time
// reported is the search's, the counters give the floors and the ratios to them. The first
// search, which reads the library into the matrix, is made before the timing.
void BM_DescriptionSearch(benchmark::State& state) {
  std::optional<vorn::Engine> engine = sessionless_engine();
  if (!engine) return state.SkipWithError("build the unit tests first (tokenizer fixture)");
  SearchLibrary& library = search_library(static_cast<int>(state.range(0)));
  vorn::ParallelPool& pool = search_pool();
  if (!vorn::search_by_description(*library.db, *engine, "query", pool, fixed_query()).ok()) {
    return state.SkipWithError("search failed");
  }
  std::vector<float> floor_scores;
  double search_seconds = 0;
  double floor_seconds = 0;
  double bandwidth_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto found = vorn::search_by_description(*library.db, *engine, "query", pool, fixed_query());
    const double search = seconds_since(start);
    if (!found.ok() || found->size() != vorn::kDescriptionSearchLimit) {
      return state.SkipWithError("search failed");
    }
    benchmark::DoNotOptimize(found);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(search_floor(library.embeddings, floor_scores));
    floor_seconds += seconds_since(start);
    (void)library.db->read_embedding_matrix(kDimensions, [&](const vorn::EmbeddingMatrix& m) {
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(read_matrix_once(m));
      bandwidth_seconds += seconds_since(start);
    });
    search_seconds += search;
    state.SetIterationTime(search);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["threads"] = benchmark::Counter(static_cast<double>(pool.threads()));
  state.counters["floor_ms"] = benchmark::Counter(floor_seconds * 1e3 / iterations);
  state.counters["ratio"] = benchmark::Counter(search_seconds / floor_seconds);
  state.counters["bandwidth_ms"] = benchmark::Counter(bandwidth_seconds * 1e3 / iterations);
  state.counters["ratio_bw"] = benchmark::Counter(search_seconds / bandwidth_seconds);
}
BENCHMARK(BM_DescriptionSearch)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor of a full read: every embedded photo's blob out of the library in a plain loop
// through a connection of its own with SQLite's defaults, each blob touched once.
double read_loop_seconds(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  sqlite3_stmt* rows = nullptr;
  check(sqlite3_prepare_v2(
            db, "SELECT id, embedding FROM files WHERE ai_processed >= 2 AND embedding IS NOT NULL",
            -1, &rows, nullptr),
        db);
  float sum = 0;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const auto* blob = static_cast<const float*>(sqlite3_column_blob(rows, 1));
    const int floats = sqlite3_column_bytes(rows, 1) / 4;
    sum += static_cast<float>(sqlite3_column_int64(rows, 0)) + blob[0] + blob[floats - 1];
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  benchmark::DoNotOptimize(sum);
  return seconds_since(start);
}

// The program's own anonymous memory (heap and private maps, not the library file's mapped
// pages), sampled every half millisecond until stopped; the highest value seen.
class AnonymousMemoryPeak {
 public:
  AnonymousMemoryPeak() : before_(resident_anonymous()) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        peak_ = std::max(peak_.load(), resident_anonymous());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  // The growth at the peak over the memory held at the start.
  double growth() {
    stop_.store(true);
    sampler_.join();
    return static_cast<double>(std::max(peak_.load(), before_) - before_);
  }

 private:
  static std::size_t resident_anonymous() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "RssAnon: %zu kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib * 1024;
  }

  std::size_t before_;
  std::atomic<std::size_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// A search on a library just opened, made as soon as setup would start reading the matrix
// ahead: it waits for that read and reads nothing itself. In the same iterations, the plain
// read loop, and the memory held at the peak of the read against the matrix's own size.
void BM_FirstSearchAfterOpen(benchmark::State& state) {
  std::optional<vorn::Engine> engine = sessionless_engine();
  if (!engine) return state.SkipWithError("build the unit tests first (tokenizer fixture)");
  SearchLibrary& library = search_library(static_cast<int>(state.range(0)));
  const fs::path file = bench_dir() / "search.sqlite";
  double search_seconds = 0;
  double floor_seconds = 0;
  double peak_over_matrix = 0;
  for (auto _ : state) {
    state.PauseTiming();
    library.db.reset();
    library.db = open_library(file);
    floor_seconds += read_loop_seconds(file);
    AnonymousMemoryPeak peak;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    vorn::prepare_description_search(library.db);
    auto found =
        vorn::search_by_description(*library.db, *engine, "query", search_pool(), fixed_query());
    search_seconds += seconds_since(start);
    state.PauseTiming();
    const double growth = peak.growth();
    if (!found.ok()) return state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
    (void)library.db->read_embedding_matrix(kDimensions, [&](const vorn::EmbeddingMatrix& m) {
      peak_over_matrix = std::max(peak_over_matrix, growth / static_cast<double>(m.bytes()));
    });
    if (!vorn::wait_for_detached_threads(std::chrono::minutes(1))) {
      return state.SkipWithError("the read ahead did not end");
    }
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["read_loop_ms"] = benchmark::Counter(floor_seconds * 1e3 / iterations);
  state.counters["ratio"] = benchmark::Counter(search_seconds / floor_seconds);
  state.counters["peak_over_matrix"] = benchmark::Counter(peak_over_matrix);
}
BENCHMARK(BM_FirstSearchAfterOpen)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
