// Library queries on a generated library of 100,000 photos in two folders, each with a
// 768-float embedding and three tags, and 10 custom tags; and the start-up tag cleanup on a
// second library of 300,000 tagged photos.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_temp_dir.h"
#include "db/database.h"

namespace {

constexpr int kPhotos = 100'000;
constexpr int kDimensions = 768;
constexpr const char* kTagNames[] = {"cat",   "dog",  "beach", "mountain", "night",
                                     "city",  "food", "car",   "flower",   "people",
                                     "sunset", "snow", "tree",  "river",    "bird"};

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "generate: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Writes the library through one raw connection in one transaction: the generator is not
// what is measured.
void generate(const std::filesystem::path& file) {
  auto opened = vorn::Database::open(file);  // the program's own schema
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    std::exit(1);
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db,
                     "BEGIN; INSERT INTO folders(path, display_path, created_at) VALUES"
                     "('/bench/a', '/bench/a', 1), ('/bench/b', '/bench/b', 2);",
                     nullptr, nullptr, nullptr),
        db);
  for (const char* name : kTagNames) {
    const std::string sql = std::string("INSERT INTO tags(name) VALUES('") + name + "')";
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss;
  std::vector<float> embedding(kDimensions);
  sqlite3_stmt* file_insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO files(folder_id, path, display_path, filename, size, "
                           "mtime, created_at, embedding, ai_processed) "
                           "VALUES(?1, ?2, ?2, ?3, ?4, ?5, 0, ?6, 3)",
                           -1, &file_insert, nullptr),
        db);
  sqlite3_stmt* tag_insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO file_tags(file_id, tag_id, confidence, source) "
                           "VALUES(?1, ?2, 0.3, ?3)",
                           -1, &tag_insert, nullptr),
        db);
  for (int i = 0; i < kPhotos; ++i) {
    const int folder = 1 + i % 2;
    const std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
    const std::string path = (folder == 1 ? "/bench/a/" : "/bench/b/") + name;
    float norm = 0;
    for (float& v : embedding) {
      v = gauss(rng);
      norm += v * v;
    }
    for (float& v : embedding) v /= std::sqrt(norm);
    sqlite3_bind_int64(file_insert, 1, folder);
    sqlite3_bind_text(file_insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(file_insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(file_insert, 4, 2'000'000 + i);
    sqlite3_bind_int64(file_insert, 5, 1'600'000'000 + static_cast<int64_t>(rng() % 100'000'000));
    sqlite3_bind_blob(file_insert, 6, embedding.data(), kDimensions * 4, SQLITE_TRANSIENT);
    check(sqlite3_step(file_insert), db);
    sqlite3_reset(file_insert);
    const int64_t id = sqlite3_last_insert_rowid(db);
    for (int t = 0; t < 3; ++t) {
      sqlite3_bind_int64(tag_insert, 1, id);
      sqlite3_bind_int64(tag_insert, 2, 1 + (i + t * 5) % 15);
      sqlite3_bind_int64(tag_insert, 3, t == 0 ? 0 : 1);
      check(sqlite3_step(tag_insert), db);
      sqlite3_reset(tag_insert);
    }
  }
  sqlite3_finalize(file_insert);
  sqlite3_finalize(tag_insert);
  for (int t = 0; t < 10; ++t) {
    const std::string sql = std::string("INSERT INTO custom_tags(name, embedding) VALUES('") +
                            kTagNames[t] + "', zeroblob(3072))";
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
}

std::filesystem::path library_file() {
  static const std::filesystem::path file = [] {
    const auto dir = vorn::bench_temp_dir() / "library";
    std::filesystem::create_directories(dir);
    generate(dir / "db.sqlite");
    return dir / "db.sqlite";
  }();
  return file;
}

vorn::Database& library() {
  static std::shared_ptr<vorn::Database> db = [] {
    auto opened = vorn::Database::open(library_file());
    if (!opened.ok()) std::exit(1);
    return std::move(opened).value();
  }();
  return *db;
}

template <class R>
void require(const R& result, benchmark::State& state) {
  if (!result.ok()) state.SkipWithError(result.error().c_str());
}

void BM_GetPhotosAll(benchmark::State& state) {
  for (auto _ : state) {
    auto photos = library().get_photos(std::nullopt);
    require(photos, state);
    benchmark::DoNotOptimize(photos);
  }
}
BENCHMARK(BM_GetPhotosAll)->Unit(benchmark::kMillisecond);

void BM_GetPhotosOneFolder(benchmark::State& state) {
  for (auto _ : state) {
    auto photos = library().get_photos(2);
    require(photos, state);
    benchmark::DoNotOptimize(photos);
  }
}
BENCHMARK(BM_GetPhotosOneFolder)->Unit(benchmark::kMillisecond);

void BM_SearchFilename(benchmark::State& state) {
  for (auto _ : state) {
    auto photos = library().search_filename("IMG_1234");
    require(photos, state);
    benchmark::DoNotOptimize(photos);
  }
}
BENCHMARK(BM_SearchFilename)->Unit(benchmark::kMillisecond);

void BM_SearchByTag(benchmark::State& state) {
  for (auto _ : state) {
    auto photos = library().search_by_tag("beach");
    require(photos, state);
    benchmark::DoNotOptimize(photos);
  }
}
BENCHMARK(BM_SearchByTag)->Unit(benchmark::kMillisecond);

// The first read of a process faults its 300 MB in (shown as first_read_ms); the timed reads
// are the ones every later search pays, reusing the memory the allocator kept.
void BM_GetAllEmbeddings(benchmark::State& state) {
  const auto first_start = std::chrono::steady_clock::now();
  require(library().get_all_embeddings(), state);
  state.counters["first_read_ms"] = std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - first_start)
                                        .count();
  for (auto _ : state) {
    auto embeddings = library().get_all_embeddings();
    require(embeddings, state);
    benchmark::DoNotOptimize(embeddings);
  }
}
BENCHMARK(BM_GetAllEmbeddings)->Unit(benchmark::kMillisecond);

void BM_GetAllTags(benchmark::State& state) {
  for (auto _ : state) {
    auto tags = library().get_all_tags();
    require(tags, state);
    benchmark::DoNotOptimize(tags);
  }
}
BENCHMARK(BM_GetAllTags)->Unit(benchmark::kMillisecond);

// New files into a third folder, one commit each (a single file's write).
void BM_UpsertFile(benchmark::State& state) {
  auto folder = library().insert_folder("/bench/upsert");
  require(folder, state);
  int64_t n = 0;
  for (auto _ : state) {
    const std::string name = "new_" + std::to_string(n++) + ".jpg";
    auto id = library().upsert_file(*folder, "/bench/upsert/" + name, "/bench/upsert/" + name,
                                    name, 1000, 1700000000);
    require(id, state);
  }
  state.SetItemsProcessed(state.iterations());
  (void)library().remove_folder(*folder);
}
BENCHMARK(BM_UpsertFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

// New files into a third folder in batches of 500, one commit per batch, as the scanner
// writes them.
void BM_UpsertFilesBatch500(benchmark::State& state) {
  constexpr int kBatch = 500;
  auto folder = library().insert_folder("/bench/upsert-batch");
  require(folder, state);
  int64_t n = 0;
  std::vector<vorn::Database::FileUpsert> batch(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    for (vorn::Database::FileUpsert& file : batch) {
      file.filename = "new_" + std::to_string(n++) + ".jpg";
      file.path_key = file.display_path = "/bench/upsert-batch/" + file.filename;
      file.size = 1000;
      file.mtime = 1700000000;
    }
    state.ResumeTiming();
    auto ids = library().upsert_files(*folder, batch);
    require(ids, state);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  (void)library().remove_folder(*folder);
}
BENCHMARK(BM_UpsertFilesBatch500)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rescan that finds 10,000 of a folder's files gone.
void BM_RemoveMissingFiles10k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = library().insert_folder("/bench/gone");
    require(folder, state);
    std::vector<vorn::Database::FileUpsert> files;
    std::vector<std::string> gone;
    for (int i = 0; i < 10'000; ++i) {
      const std::string key = "/bench/gone/" + std::to_string(i) + ".jpg";
      files.push_back({.path_key = key, .display_path = key, .filename = "x.jpg", .size = 1,
                       .mtime = 1});
      gone.push_back(key);
    }
    require(library().upsert_files(*folder, files), state);
    state.ResumeTiming();
    auto removed = library().remove_missing_files(*folder, gone);
    require(removed, state);
    state.PauseTiming();
    (void)library().remove_folder(*folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveMissingFiles10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Start-up cleanup of the "unknown" placeholder at 300,000 photos -----------------------

constexpr int kStartupPhotos = 300'000;
constexpr int kUnmatchedEvery = 10;  // one photo in ten carries only the AI's "unknown" link

// Photos without embeddings (the cleanup never reads them): nine in ten with one manual and two
// AI links, the rest with the "unknown" link alone, as a library looks after its AI pass.
void generate_tagged(const std::filesystem::path& file) {
  if (!vorn::Database::open(file).ok()) std::exit(1);
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db,
                     "BEGIN; INSERT INTO folders(path, display_path, created_at) VALUES"
                     "('/bench/t', '/bench/t', 1); INSERT INTO tags(name) VALUES('unknown');",
                     nullptr, nullptr, nullptr),
        db);
  for (const char* name : kTagNames) {
    const std::string sql = std::string("INSERT INTO tags(name) VALUES('") + name + "')";
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  const std::string photos =
      "INSERT INTO files(id, folder_id, path, display_path, filename, size, mtime, created_at) "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kStartupPhotos) +
      ") SELECT i, 1, '/bench/t/' || i || '.jpg', '/bench/t/' || i || '.jpg', i || '.jpg', 1, "
      "i, 0 FROM n;";
  // Tag 1 is "unknown"; the others are 2..16.
  const std::string links =
      "INSERT INTO file_tags(file_id, tag_id, confidence, source) "
      "SELECT id, 1, 1.0, 1 FROM files WHERE id % " +
      std::to_string(kUnmatchedEvery) +
      " = 0; INSERT INTO file_tags(file_id, tag_id, confidence, source) "
      "SELECT f.id, 2 + (f.id + k.k * 5) % 15, 0.3, k.k > 0 FROM files f, "
      "(SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k WHERE f.id % " +
      std::to_string(kUnmatchedEvery) + " != 0;";
  check(sqlite3_exec(db, (photos + links + "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);").c_str(),
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
}

std::filesystem::path tagged_dir() {
  return vorn::bench_temp_dir() / "tags";
}

std::filesystem::path tagged_library_file() {
  static const std::filesystem::path file = [] {
    std::filesystem::create_directories(tagged_dir());
    generate_tagged(tagged_dir() / "db.sqlite");
    return tagged_dir() / "db.sqlite";
  }();
  return file;
}

vorn::Database& tagged_library() {
  static std::shared_ptr<vorn::Database> db = [] {
    auto opened = vorn::Database::open(tagged_library_file());
    if (!opened.ok()) std::exit(1);
    return std::move(opened).value();
  }();
  return *db;
}

// What the cleanup cannot avoid: visiting every "unknown" link once. Read through a second
// connection to the same file, the unknown links through the tag index.
void BM_StartupCleanupFloor(benchmark::State& state) {
  const auto file = tagged_library_file();
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  sqlite3_stmt* count = nullptr;
  check(sqlite3_prepare_v2(db,
                           "SELECT COUNT(*) FROM file_tags WHERE tag_id IN (SELECT id FROM tags "
                           "WHERE name='unknown' COLLATE NOCASE)",
                           -1, &count, nullptr),
        db);
  for (auto _ : state) {
    check(sqlite3_step(count), db);
    benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
}
BENCHMARK(BM_StartupCleanupFloor)->Unit(benchmark::kMillisecond);

// The cleanup setup runs at every start, on a library whose strays went at an earlier start.
void BM_StartupCleanupUnknownTags(benchmark::State& state) {
  for (auto _ : state) {
    auto removed = tagged_library().cleanup_unknown_tags();
    require(removed, state);
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_StartupCleanupUnknownTags)->Unit(benchmark::kMillisecond);

void BM_OpenLibrary(benchmark::State& state) {
  const auto file = library_file();
  for (auto _ : state) {
    auto db = vorn::Database::open(file);
    require(db, state);
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  library();  // generated and opened before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
