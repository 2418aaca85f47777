// What the model check costs a start: the three model files of the real sizes (412 MB,
// sparse, so the run needs no disk space) checked by reading and hashing them whole, as every
// start does. Reported as a ratio ("x_floor") to the floor measured in the same run: one stat
// per file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/model_files.h"
#include "bench_temp_dir.h"
#include "utils/sha256.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "model_check_bench: %s\n", message.c_str());
  std::exit(1);
}

const fs::path& model_dir() {
  static vorn::BenchTempDir dir("model_check_bench");
  return dir.path();
}

// The table's names and sizes, each with the digest of its sparse stand-in, made once.
const std::vector<vorn::ModelFile>& files() {
  static const std::vector<vorn::ModelFile> made = [] {
    std::vector<vorn::ModelFile> rows;
    for (const vorn::ModelFile& row : vorn::MODEL_FILES) {
      const fs::path path = model_dir() / row.name;
      std::ofstream(path, std::ios::binary).close();
      fs::resize_file(path, row.size);
      vorn::Result<std::string> digest = vorn::file_sha256_hex(path);
      if (!digest) fail(digest.error());
      rows.push_back({row.name, row.url, *digest, row.size});
    }
    return rows;
  }();
  return made;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: one stat per file, the best of many rounds.
double floor_seconds() {
  static const double best = [] {
    double fastest = 1e9;
    for (int round = 0; round < 1000; ++round) {
      const Clock::time_point start = Clock::now();
      for (const vorn::ModelFile& file : files()) {
        struct stat info {};
        benchmark::DoNotOptimize(::stat((model_dir() / file.name).c_str(), &info));
      }
      fastest = std::min(fastest, seconds_since(start));
    }
    return fastest;
  }();
  return best;
}

template <class Check>
void run_checks(benchmark::State& state, Check check) {
  floor_seconds();
  double total = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (const vorn::ModelFile& file : files()) {
      if (vorn::Result<void> verified = check(model_dir(), file); !verified) {
        fail(file.name + ": " + verified.error());
      }
    }
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["x_floor"] = total / static_cast<double>(state.iterations()) / floor_seconds();
}

void BM_StartCheckHashingEveryFile(benchmark::State& state) {
  run_checks(state, vorn::verify_model_file);
  std::uint64_t bytes = 0;
  for (const vorn::ModelFile& file : files()) bytes += file.size;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StartCheckHashingEveryFile)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
