// Bounds on processor time that hold on any machine: a bound is a multiple of what a fixed
// reference workload costs this process, measured in the same run, never a number of seconds.
// A slower or busier processor raises the reference with the cost of the sound work, while
// the faults such bounds catch (a quadratic walk, an inflate without a limit, a statement
// prepared per row) cost ten to a thousand times as much as the work they replace.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn::test {

// Processor seconds of the calling thread so far.
inline double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Ordinary work of the kind the bounded calls do: allocating, sorting and hashing fifty
// thousand short texts. Its result only keeps the compiler from dropping it.
inline uint64_t reference_workload() {
  std::mt19937_64 random(45);
  std::vector<std::string> names(50'000);
  for (std::string& name : names) name = "name-" + std::to_string(random());
  std::sort(names.begin(), names.end());
  const std::unordered_set<std::string> distinct(names.begin(), names.end());
  uint64_t sum = distinct.size();
  for (const std::string& name : names) sum += std::hash<std::string>{}(name);
  return sum;
}

// The processor seconds the reference workload takes on this machine: the median of three
// runs on the calling thread, measured once per process.
inline double reference_cpu_seconds() {
  static const double seconds = [] {
    std::vector<double> runs;
    volatile uint64_t sink = 0;
    for (int i = 0; i < 3; ++i) {
      const double start = thread_cpu_seconds();
      sink = sink + reference_workload();
      runs.push_back(thread_cpu_seconds() - start);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return seconds;
}

// A bound of `times` the reference, in processor seconds.
inline double cpu_bound(double times) { return times * reference_cpu_seconds(); }

}  // namespace vorn::test
