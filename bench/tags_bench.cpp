// The batch tag write of the interface: `Database::add_tags_to_files` giving one photo 50,000
// new tag names, on a new library each iteration. Its floor, in the same run: Python's
// sqlite3 (/usr/bin/python3) writing the same rows into the same schema (another new library
// the program made and closed, opened with the program's pragmas) in one transaction: every
// name into `tags`, then one link per name into `file_tags`, each statement prepared once.
// Reported as "ratio_python", the write's median over the floor's median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "db/database.h"
#include "python_floor.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNames = 50'000;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? std::nan("") : samples[samples.size() / 2];
}

struct Library {
  fs::path file;
  std::shared_ptr<vorn::Database> db;
  int64_t photo = 0;
};

// A new library of the program's schema, made by the program, in the folder `name` of the
// run: one folder and one photo, no tag.
Library new_library(const std::string& name) {
  const fs::path dir = vorn::bench_temp_dir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto opened = vorn::Database::open(dir / "db.sqlite");
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    std::exit(1);
  }
  Library library{dir / "db.sqlite", std::move(opened).value()};
  const int64_t folder = library.db->insert_folder("/bench").value();
  library.photo =
      library.db->upsert_file(folder, "/bench/a.jpg", "/bench/a.jpg", "a.jpg", 1, 1).value();
  return library;
}

std::vector<std::string> tag_names() {
  std::vector<std::string> names;
  names.reserve(kNames);
  for (int i = 0; i < kNames; ++i) names.push_back("tag-" + std::to_string(i));
  return names;
}

// Milliseconds Python's sqlite3 takes to write the rows (the child times itself, from its
// first statement to the commit); NaN when it cannot run.
double python_write_ms(const fs::path& file) {
  const std::string open =
      "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
      "db.execute(\"PRAGMA synchronous=NORMAL\"); db.execute(\"PRAGMA foreign_keys=ON\")\n"
      "db.execute(\"PRAGMA cache_size=-16384\"); db.execute(\"PRAGMA temp_store=MEMORY\")\n"
      "photo = db.execute(\"SELECT id FROM files\").fetchone()[0]\n";
  const std::string names =
      "names = [(\"tag-%d\" % i,) for i in range(" + std::to_string(kNames) + ")]\n";
  const std::string write =
      "start = time.perf_counter(); db.execute(\"BEGIN\")\n"
      "db.executemany(\"INSERT OR IGNORE INTO tags(name) VALUES(?)\", names)\n"
      "db.executemany(\"INSERT INTO file_tags(file_id, tag_id, confidence, source) "
      "SELECT ?, id, 1.0, 0 FROM tags WHERE name=?\", [(photo, n) for (n,) in names])\n"
      "db.execute(\"COMMIT\")\n"
      "print((time.perf_counter() - start) * 1000)";
  return vorn::python_sqlite_ms(open + names + write, file);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The write and the floor alternate in every iteration; the time shown is the write's.
void BM_AddTagsToFiles50kNames(benchmark::State& state) {
  const std::vector<std::string> names = tag_names();
  std::vector<double> write_ms;
  std::vector<double> floor_ms;
  for (auto _ : state) {
    {
      const Library library = new_library("write");
      const auto start = std::chrono::steady_clock::now();
      const vorn::Result<uint64_t> written = library.db->add_tags_to_files({library.photo}, names);
      write_ms.push_back(ms_since(start));
      if (!written.ok() || *written != names.size()) return state.SkipWithError("write failed");
    }
    state.SetIterationTime(write_ms.back() / 1000);
    const fs::path floor_file = new_library("floor").file;  // closed again
    floor_ms.push_back(python_write_ms(floor_file));
    if (std::isnan(floor_ms.back())) return state.SkipWithError("no /usr/bin/python3 floor");
  }
  state.counters["write_ms"] = median(write_ms);
  state.counters["python_ms"] = median(floor_ms);
  state.counters["ratio_python"] = median(write_ms) / median(floor_ms);
}
BENCHMARK(BM_AddTagsToFiles50kNames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
