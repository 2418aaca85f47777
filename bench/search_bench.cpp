// Description search over a generated library of 100,000 photos with 768-float embeddings,
// without the text encoder (the query embedding is fixed), split into its parts: the whole
// search, the library read of every embedding, and the scoring loop against a plain memory
// read of the same bytes (the bandwidth bound). Then the AI queue worker's cost per job
// besides inference: channel, library writes, pauses skipped, the encoder answering at once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
#include "utils/sort_orders.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 100'000;
constexpr int kDimensions = 768;

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "generate: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

std::vector<float> unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> gauss;
  std::vector<float> v(kDimensions);
  float norm = 0;
  for (float& x : v) {
    x = gauss(rng);
    norm += x * x;
  }
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// `photos` embedded photos (or waiting ones without an embedding), written through one raw
// connection in one transaction: the generator is not what is measured.
std::shared_ptr<vorn::Database> make_library(const std::string& name, int photos, bool embedded) {
  const fs::path file = vorn::bench_temp_dir() / name;
  // A repetition of a benchmark asks for the same name again: start from an empty library.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  auto opened = vorn::Database::open(file);
  if (!opened.ok()) std::exit(1);
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db, "BEGIN; INSERT INTO folders(path, display_path, created_at) "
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
  for (int i = 0; i < photos; ++i) {
    const std::string path = "/bench/IMG_" + std::to_string(i) + ".jpg";
    sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (embedded) {
      const std::vector<float> v = unit_vector(rng);
      sqlite3_bind_blob(insert, 2, v.data(), kDimensions * 4, SQLITE_TRANSIENT);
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
  opened = vorn::Database::open(file);
  if (!opened.ok()) std::exit(1);
  return std::move(opened).value();
}

vorn::Database& search_library() {
  static std::shared_ptr<vorn::Database> db = make_library("search.sqlite", kPhotos, true);
  return *db;
}

const std::vector<float>& query() {
  static const std::vector<float> q = [] {
    std::mt19937 rng(99);
    return unit_vector(rng);
  }();
  return q;
}

// The engine the encoders are handed; it is never run. The tokenizer comes from the unit
// tests' generated fixtures in the same build tree.
std::optional<vorn::Engine> sessionless_engine() {
  const fs::path tokenizer =
      fs::canonical("/proc/self/exe").parent_path().parent_path() / "tests" / "fixtures" /
      "models" / "tokenizer.json";
  auto loaded = vorn::Tokenizer::from_file(tokenizer);
  if (!loaded.ok()) return std::nullopt;
  return vorn::Engine{std::move(loaded).value(), nullptr, nullptr};
}

void BM_DescriptionSearch(benchmark::State& state) {
  std::optional<vorn::Engine> engine = sessionless_engine();
  if (!engine) return state.SkipWithError("build the unit tests first (tokenizer fixture)");
  vorn::Database& db = search_library();
  const vorn::TextEncoder fixed = [](vorn::Engine&, std::string_view) {
    return vorn::Result<std::vector<float>>(query());
  };
  for (auto _ : state) {
    auto found = vorn::search_by_description(db, *engine, "query", fixed);
    if (!found.ok() || found->size() != vorn::kDescriptionSearchLimit) {
      return state.SkipWithError("search failed");
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DescriptionSearch)->Unit(benchmark::kMillisecond);

void BM_ReadAllEmbeddings(benchmark::State& state) {
  vorn::Database& db = search_library();
  for (auto _ : state) {
    auto all = db.get_all_embeddings();
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ReadAllEmbeddings)->Unit(benchmark::kMillisecond);

const std::vector<vorn::Database::EmbeddedPhoto>& candidates() {
  static const auto all = std::move(search_library().get_all_embeddings()).value();
  return all;
}

void BM_ScoreEmbeddings(benchmark::State& state) {
  const auto& all = candidates();
  for (auto _ : state) {
    auto scores = vorn::score_embeddings(query(), all);
    benchmark::DoNotOptimize(scores);
  }
  state.SetBytesProcessed(state.iterations() * kPhotos * kDimensions * 4);
}
BENCHMARK(BM_ScoreEmbeddings)->Unit(benchmark::kMillisecond);

// The same bytes read once with an integer reduction the compiler vectorises: what the
// memory system allows.
void BM_ReadSameBytes(benchmark::State& state) {
  const auto& all = candidates();
  for (auto _ : state) {
    uint32_t acc = 0;
    for (const auto& photo : all) {
      const auto* words = reinterpret_cast<const uint32_t*>(photo.embedding.data());
      for (std::size_t i = 0; i < photo.embedding.size(); ++i) acc ^= words[i];
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * kPhotos * kDimensions * 4);
}
BENCHMARK(BM_ReadSameBytes)->Unit(benchmark::kMillisecond);

void BM_SortSearchScores(benchmark::State& state) {
  const auto scores = vorn::score_embeddings(query(), candidates());
  for (auto _ : state) {
    auto copy = scores;
    vorn::sort_search_scores(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SortSearchScores)->Unit(benchmark::kMillisecond);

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
         .embed = [](vorn::Engine&, const fs::path&) {
           return vorn::Result<std::vector<float>>(query());
         },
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
