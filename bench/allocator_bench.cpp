// The allocator's mmap threshold (utils/allocator_tuning.h) for the two kinds of work that
// decide it, each measured under every threshold in question in the same run:
//   reads    500 cycles of allocating, filling and freeing 4 MB, as a library read's list of
//            rows is
//   decodes  thumbnails of 12 photos of 24 MP made four at a time, and the peak of the
//            resident set meanwhile (above what was resident before)
// Reported per threshold: the times as ratios to those under the program's own setting
// (32 MiB), and the peak. The program's settings are set again at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "library/thumbnail_cache.h"
#include "photo_folder.h"
#include "utils/allocator_tuning.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr int kProgramThresholdMiB = 32;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double reads() {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) {
    std::vector<uint8_t> rows(4'000'000);
    std::memset(rows.data(), i, rows.size());
    benchmark::DoNotOptimize(rows.data());
  }
  return seconds_since(start);
}

// The resident set's peak since the last reset (VmHWM), in MiB.
double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

const PhotoFolder& folder() {
  static const PhotoFolder made = make_photo_folder("allocator", {{6000, 4000}}, 12);
  return made;
}

// Seconds for the folder's thumbnails and the resident peak meanwhile above the start.
std::pair<double, double> decodes() {
  const PhotoFolder& f = folder();
  const fs::path cache = f.dir / "cache";
  fs::remove_all(cache);
  ::malloc_trim(0);
  const double before = resident_mib();
  reset_peak_resident();
  const double took = four_at_a_time(f.photos.size(), [&](std::size_t i) {
    (void)make_thumbnail(f.photos[i], cache / (std::to_string(i) + ".jpg"));
  });
  return {took, peak_resident_mib() - before};
}

void BM_MmapThreshold(benchmark::State& state) {
  const int thresholds[] = {1, 4, kProgramThresholdMiB};
  struct Figures {
    double reads = 0, decodes = 0, peak_mib = 0;
  };
  Figures figures[std::size(thresholds)];
  for (auto _ : state) {
    for (std::size_t t = 0; t < std::size(thresholds); ++t) {
      ::mallopt(M_MMAP_THRESHOLD, thresholds[t] << 20);
      ::malloc_trim(0);
      figures[t].reads += reads();
      const auto [took, peak] = decodes();
      figures[t].decodes += took;
      figures[t].peak_mib = std::max(figures[t].peak_mib, peak);
    }
  }
  tune_allocator_for_bulk_reads();
  const Figures& program = figures[std::size(thresholds) - 1];
  for (std::size_t t = 0; t < std::size(thresholds); ++t) {
    const std::string name = std::to_string(thresholds[t]) + "MiB_";
    state.counters[name + "reads_ratio"] = figures[t].reads / program.reads;
    state.counters[name + "decodes_ratio"] = figures[t].decodes / program.decodes;
    state.counters[name + "decode_peak_MiB"] = figures[t].peak_mib;
  }
  state.counters["32MiB_reads_ms"] = 1e3 * program.reads / static_cast<double>(state.iterations());
  state.counters["32MiB_decodes_ms"] =
      1e3 * program.decodes / static_cast<double>(state.iterations());
  state.SetLabel("mmap threshold: times against the program's 32 MiB, one arena");
}

BENCHMARK(BM_MmapThreshold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
