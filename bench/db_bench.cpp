// Library queries on a generated library of 100,000 photos in two folders, each with a
// 768-float embedding and three tags, and 10 custom tags; and the start-up tag cleanup on a
// second library of 300,000 tagged photos.
//
// Then the interface's clicks (file-name search, lens list, all tags, folder tree, tag
// search) on libraries of 10,000, 100,000 and 300,000 photos, each beside a full read of
// `files` measured in the same iterations: a second plain connection with the program's page
// cache and no memory map stepping "SELECT * FROM files" and reading every column through the
// C API (the least any query that must test every row pays), and once per benchmark Python's
// sqlite3 fetching the same rows (about three times slower). On the 100,000 library also the
// first grid after a start against a plain open running the grid's own statement, and the
// grid and the database side of a description search while the background work of a freshly
// added library runs, against the same calls idle.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ai/description_search.h"
#include "bench_temp_dir.h"
#include "db/database.h"
#include "library/exif_backfill.h"
#include "main/folder_tree.h"
#include "python_floor.h"
#include "utils/parallel_pool.h"

namespace {

constexpr int kPhotos = 100'000;
constexpr int kDimensions = 768;
constexpr const char* kTagNames[] = {"cat",    "dog",  "beach", "mountain", "night",
                                     "city",   "food", "car",   "flower",   "people",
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
  state.counters["first_read_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start)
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
    auto id = library().upsert_file(*folder, "/bench/upsert/" + name, "/bench/upsert/" + name, name,
                                    1000, 1700000000);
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
      files.push_back(
          {.path_key = key, .display_path = key, .filename = "x.jpg", .size = 1, .mtime = 1});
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

std::filesystem::path tagged_dir() { return vorn::bench_temp_dir() / "tags"; }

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

// ---- Clicks at 10,000, 100,000 and 300,000 photos ------------------------------------------

constexpr int kClickFolders = 4;
constexpr int kClickTags = 60;
constexpr int kClickLenses = 40;

// Photos under four folders in twelve month folders each, one name in ten with non-ASCII
// letters, each with a 3 KB embedding and three tag links, two in three with a lens. Every
// second photo still waits for the EXIF pass and every fourth for the AI pass (no embedding),
// as a library looks shortly after its folders were added.
void generate_clicks(const std::filesystem::path& file, int photos) {
  if (!vorn::Database::open(file).ok()) std::exit(1);
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (int f = 0; f < kClickFolders; ++f) {
    const std::string path = "/bench/folder" + std::to_string(f);
    check(sqlite3_exec(db,
                       ("INSERT INTO folders(path, display_path, created_at) VALUES('" + path +
                        "', '" + path + "', " + std::to_string(f) + ")")
                           .c_str(),
                       nullptr, nullptr, nullptr),
          db);
  }
  for (int t = 0; t < kClickTags; ++t) {
    const std::string name = t < 15 ? kTagNames[t] : "tag" + std::to_string(t);
    check(sqlite3_exec(db, ("INSERT INTO tags(name) VALUES('" + name + "')").c_str(), nullptr,
                       nullptr, nullptr),
          db);
  }
  sqlite3_stmt* file_insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO files(folder_id, path, display_path, filename, size, "
                           "mtime, created_at, embedding, ai_processed, lens, exif_checked) "
                           "VALUES(?1, ?2, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9)",
                           -1, &file_insert, nullptr),
        db);
  sqlite3_stmt* tag_insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO file_tags(file_id, tag_id, confidence, source) "
                           "VALUES(?1, ?2, 0.3, 1)",
                           -1, &tag_insert, nullptr),
        db);
  std::mt19937 rng(11);
  std::normal_distribution<float> gauss;
  std::vector<float> embedding(kDimensions);
  for (float& v : embedding) v = gauss(rng);
  for (int i = 0; i < photos; ++i) {
    const int folder = 1 + i % kClickFolders;
    const std::string name =
        (i % 10 == 0 ? "\xC3\x89t\xC3\xA9_" : "IMG_") + std::to_string(100000 + i) + ".jpg";
    const std::string path = "/bench/folder" + std::to_string(folder - 1) + "/2024-" +
                             std::to_string(1 + i % 12) + "/" + name;
    embedding[i % kDimensions] += 0.01F;  // every row its own vector, cheaply
    const bool embedded = i % 4 != 0;
    const std::string lens = "Lens " + std::to_string(i % kClickLenses) + " 50mm";
    sqlite3_bind_int64(file_insert, 1, folder);
    sqlite3_bind_text(file_insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(file_insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(file_insert, 4, 2'000'000 + i);
    sqlite3_bind_int64(file_insert, 5, 1'600'000'000 + static_cast<int64_t>(rng() % 100'000'000));
    if (embedded) {
      sqlite3_bind_blob(file_insert, 6, embedding.data(), kDimensions * 4, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(file_insert, 6);
    }
    sqlite3_bind_int64(file_insert, 7, embedded ? 3 : 0);
    if (i % 3 != 0) {
      sqlite3_bind_text(file_insert, 8, lens.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(file_insert, 8);
    }
    sqlite3_bind_int64(file_insert, 9, i % 2);
    check(sqlite3_step(file_insert), db);
    sqlite3_reset(file_insert);
    const int64_t id = sqlite3_last_insert_rowid(db);
    for (int t = 0; t < 3; ++t) {
      sqlite3_bind_int64(tag_insert, 1, id);
      sqlite3_bind_int64(tag_insert, 2, 1 + (i + t * 7) % kClickTags);
      check(sqlite3_step(tag_insert), db);
      sqlite3_reset(tag_insert);
    }
  }
  sqlite3_finalize(file_insert);
  sqlite3_finalize(tag_insert);
  check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr),
        db);
  sqlite3_close(db);
}

// One generated click library at a time: asking for another size drops the one before.
struct ClickLibrary {
  int photos = 0;
  std::filesystem::path file;
  std::shared_ptr<vorn::Database> db;
};

ClickLibrary& click_library(int photos) {
  static ClickLibrary library;
  if (library.photos != photos) {
    library = ClickLibrary{};
    const auto dir = vorn::bench_temp_dir() / "clicks";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    library.file = dir / "db.sqlite";
    generate_clicks(library.file, photos);
    auto opened = vorn::Database::open(library.file);
    if (!opened.ok()) std::exit(1);
    library.db = std::move(opened).value();
    library.photos = photos;
  }
  return library;
}

// A plain connection as the program's is set up (its page cache, no memory map), for floors.
sqlite3* plain_connection(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
  check(sqlite3_exec(db, "PRAGMA cache_size=-16384;", nullptr, nullptr, nullptr), db);
  return db;
}

// Steps `sql` and reads every column of every row; returns the bytes read.
int64_t read_every_column(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  int64_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          bytes += sqlite3_column_int64(statement, c) & 1;
          break;
        case SQLITE_FLOAT:
          bytes += sqlite3_column_double(statement, c) > 0;
          break;
        case SQLITE_NULL:
          break;
        default: {
          const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, c));
          const int size = sqlite3_column_bytes(statement, c);
          bytes += size + (size > 0 ? data[size - 1] : 0);
        }
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

// The full read as the reference measures it: Python's sqlite3 module fetching every
// row of `files` (the milliseconds of the fetch alone, printed by the child); NaN when no
// Python is installed.
double python_full_read_ms(const std::filesystem::path& file) {
  return vorn::python_sqlite_ms(
      "db = sqlite3.connect(sys.argv[1]); db.execute(\"PRAGMA cache_size=-16384\")\n"
      "start = time.perf_counter(); db.execute(\"SELECT * FROM files\").fetchall()\n"
      "print((time.perf_counter() - start) * 1000)",
      file);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

struct Click {
  const char* name;
  std::function<bool(vorn::Database&)> run;  // false when the call failed
};

template <class R>
bool answered(const R& result) {
  benchmark::DoNotOptimize(result);
  return result.ok();
}

// The queries as the commands send them: search_files lower-cases the query first.
const Click kClicks[] = {
    {"name_search_few_hits",
     [](vorn::Database& db) { return answered(db.search_filename("img_1234")); }},
    {"name_search_no_hit",
     [](vorn::Database& db) { return answered(db.search_filename("nothing-like-this")); }},
    {"lens_list", [](vorn::Database& db) { return answered(db.get_lens_list()); }},
    {"all_tags", [](vorn::Database& db) { return answered(db.get_all_tags()); }},
    {"folder_tree", [](vorn::Database& db) { return answered(vorn::build_folder_tree(db)); }},
    {"tag_search_cat", [](vorn::Database& db) { return answered(db.search_by_tag("cat")); }},
};

// The click and the full read alternate in every iteration; the time shown is the click's.
void BM_Click(benchmark::State& state, const Click& click, int photos) {
  ClickLibrary& library = click_library(photos);
  sqlite3* floor_db = plain_connection(library.file);
  if (!click.run(*library.db)) return state.SkipWithError("click failed");
  read_every_column(floor_db, "SELECT * FROM files");  // both warm
  std::vector<double> click_ms;
  std::vector<double> floor_ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const bool ok = click.run(*library.db);
    click_ms.push_back(ms_since(start));
    state.SetIterationTime(click_ms.back() / 1000);
    if (!ok) return state.SkipWithError("click failed");
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_every_column(floor_db, "SELECT * FROM files"));
    floor_ms.push_back(ms_since(start));
  }
  sqlite3_close(floor_db);
  const double python_ms = python_full_read_ms(library.file);
  state.counters["click_ms"] = median(click_ms);
  state.counters["full_read_ms"] = median(floor_ms);
  state.counters["ratio"] = median(click_ms) / median(floor_ms);
  state.counters["python_read_ms"] = python_ms;
  state.counters["ratio_python"] = median(click_ms) / python_ms;
}

// ---- The first grid after a start ----------------------------------------------------------

// Opening the library and what runs before the first grid can answer (the start-up tag
// cleanup, the EXIF pass's first page), then the grid; against a plain connection opening the
// file and running the grid's statement. Both open the file anew in every iteration.
void BM_FirstGridAfterStart(benchmark::State& state) {
  ClickLibrary& library = click_library(100'000);
  const std::string grid =
      "SELECT " + std::string(vorn::PHOTO_COLUMNS) + " FROM files ORDER BY mtime DESC LIMIT 2000";
  std::vector<double> start_ms;
  std::vector<double> floor_ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      auto db = vorn::Database::open(library.file);
      if (!db.ok()) return state.SkipWithError(db.error().c_str());
      if (!(*db)->cleanup_unknown_tags().ok() ||
          !(*db)->get_exif_pending(vorn::kExifBackfillPageSize, 0).ok() ||
          !answered((*db)->get_photos(std::nullopt))) {
        return state.SkipWithError("start-up call failed");
      }
    }
    start_ms.push_back(ms_since(start));
    state.SetIterationTime(start_ms.back() / 1000);
    start = std::chrono::steady_clock::now();
    sqlite3* plain = plain_connection(library.file);
    benchmark::DoNotOptimize(read_every_column(plain, grid.c_str()));
    sqlite3_close(plain);
    floor_ms.push_back(ms_since(start));
  }
  state.counters["start_ms"] = median(start_ms);
  state.counters["plain_open_and_grid_ms"] = median(floor_ms);
  state.counters["ratio"] = median(start_ms) / median(floor_ms);
}

// ---- The grid and a description search while background work runs -------------------------

// The database side of a description search (the text encoder left out): score the embedding
// matrix under the lock, then read the best 500 records.
bool description_search(vorn::Database& db, vorn::ParallelPool& pool) {
  static const std::vector<float> query(kDimensions, 0.036F);
  std::vector<int64_t> best;
  auto scored = db.read_embedding_matrix(kDimensions, [&](const vorn::EmbeddingMatrix& matrix) {
    auto scores = vorn::score_matrix(query, matrix, pool);
    vorn::keep_best_search_scores(scores);
    for (const auto& [id, score] : scores) best.push_back(id);
  });
  return scored.ok() && answered(db.get_photos_by_ids(best));
}

// The longest call each background task made, lock wait included: which one held the
// library longest.
struct LongestCalls {
  std::atomic<double> scan{0};
  std::atomic<double> exif{0};
  std::atomic<double> ai{0};
};

template <class Call>
void timed(std::atomic<double>& longest, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(call());
  const double ms = ms_since(start);
  for (double seen = longest.load(); ms > seen && !longest.compare_exchange_weak(seen, ms);) {
  }
}

// What the library's background work asks of the database after folders were added, each
// on its own thread at its own pace until `stop`: the start-up scan's listing of every
// folder and the thumbnail prewarm's, once; the EXIF pass, which reads a file's head for
// every waiting photo and stores a page of results at once; the AI queue, one photo per
// simulated inference.
std::vector<std::thread> start_background(vorn::Database& db, const std::atomic<bool>& stop,
                                          LongestCalls& longest) {
  const auto sample = vorn::bench_temp_dir() / "exif-sample.bin";
  std::ofstream(sample, std::ios::binary) << std::string(64 * 1024, 'x');
  std::vector<std::thread> threads;
  threads.emplace_back([&db, &longest] {
    auto folders = db.get_folders();
    for (const vorn::FolderRecord& folder :
         folders.ok() ? *folders : std::vector<vorn::FolderRecord>{}) {
      timed(longest.scan, [&] { return db.get_folder_file_stats(folder.id); });
      timed(longest.scan, [&] { return db.get_folder_display_paths(folder.id); });
    }
  });
  threads.emplace_back([&db, &stop, &longest, sample] {
    std::vector<char> head(64 * 1024);
    while (!stop) {
      auto page = db.get_exif_pending(vorn::kExifBackfillPageSize, 0);
      if (!page.ok() || page->empty()) return;
      std::vector<vorn::Database::ExifFound> found;
      for (const auto& photo : *page) {
        if (stop) return;
        std::ifstream(sample, std::ios::binary)
            .read(head.data(), static_cast<std::streamsize>(head.size()));
        found.push_back({.file_id = photo.id, .lens = std::nullopt, .focal_length = std::nullopt});
      }
      // A page per commit, as the backfill stores a fast disk's photos.
      timed(longest.exif, [&] { return db.set_exifs(found); });
    }
  });
  threads.emplace_back([&db, &stop, &longest] {
    std::vector<float> embedding(kDimensions, 0.036F);
    while (!stop) {
      auto waiting = db.get_ai_pending(16);
      if (!waiting.ok() || waiting->empty()) return;
      for (const auto& photo : *waiting) {
        if (stop) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the inference
        timed(longest.ai, [&] { return db.set_embedding(photo.id, embedding); });
        timed(longest.ai, [&] {
          return db.add_file_tags(photo.id, {{"cat", 0.3F}}, vorn::TagSource::kAi);
        });
        timed(longest.ai,
              [&] { return db.set_ai_processed(photo.id, vorn::AiProgress::kDoneWithEmbedding); });
      }
    }
  });
  return threads;
}

void BM_GridWhileBackgroundWorkRuns(benchmark::State& state) {
  constexpr int kSamples = 25;
  ClickLibrary& library = click_library(100'000);
  vorn::Database& db = *library.db;
  static vorn::ParallelPool pool(vorn::usable_cores());
  const auto sample_both = [&](std::vector<double>& grid, std::vector<double>& search) {
    for (int i = 0; i < kSamples; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!answered(db.get_photos(std::nullopt))) return false;
      grid.push_back(ms_since(start));
      start = std::chrono::steady_clock::now();
      if (!description_search(db, pool)) return false;
      search.push_back(ms_since(start));
    }
    return true;
  };
  for (auto _ : state) {
    std::vector<double> idle_grid, idle_search, busy_grid, busy_search;
    if (!sample_both(idle_grid, idle_search)) return state.SkipWithError("idle call failed");
    std::atomic<bool> stop = false;
    LongestCalls longest;
    std::vector<std::thread> background = start_background(db, stop, longest);
    const bool ok = sample_both(busy_grid, busy_search);
    stop = true;
    for (std::thread& thread : background) thread.join();
    if (!ok) return state.SkipWithError("busy call failed");
    state.SetIterationTime(median(busy_grid) / 1000);
    state.counters["grid_idle_ms"] = median(idle_grid);
    state.counters["grid_busy_ms"] = median(busy_grid);
    state.counters["grid_ratio"] = median(busy_grid) / median(idle_grid);
    state.counters["grid_busy_max_ms"] = *std::max_element(busy_grid.begin(), busy_grid.end());
    state.counters["search_idle_ms"] = median(idle_search);
    state.counters["search_busy_ms"] = median(busy_search);
    state.counters["search_ratio"] = median(busy_search) / median(idle_search);
    state.counters["search_busy_max_ms"] =
        *std::max_element(busy_search.begin(), busy_search.end());
    state.counters["longest_scan_call_ms"] = longest.scan.load();
    state.counters["longest_exif_call_ms"] = longest.exif.load();
    state.counters["longest_ai_call_ms"] = longest.ai.load();
  }
}

// Every click at each size in turn (one library generated per size); the start-up and
// background figures follow the clicks of the 100,000 library, on that library.
void register_click_benchmarks() {
  for (int photos : {10'000, 100'000, 300'000}) {
    for (const Click& click : kClicks) {
      benchmark::RegisterBenchmark(
          (std::string("BM_Click/") + click.name + "/" + std::to_string(photos)).c_str(), BM_Click,
          click, photos)
          ->UseManualTime()
          ->Iterations(photos > 100'000 ? 3 : 5)
          ->Unit(benchmark::kMillisecond);
    }
    if (photos == 100'000) {
      benchmark::RegisterBenchmark("BM_FirstGridAfterStart/100000", BM_FirstGridAfterStart)
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_GridWhileBackgroundWorkRuns/100000",
                                   BM_GridWhileBackgroundWorkRuns)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  library();  // generated and opened before anything is timed
  register_click_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
