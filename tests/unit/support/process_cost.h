// What a piece of work costs this test process, as the process measures itself: the kernel's
// accounting of all its threads' processor time (getrusage) and its resident high-water mark
// (VmHWM, reset before the work through /proc/self/clear_refs), never a clock. The work's
// background threads are waited for and counted too.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "utils/detached_thread.h"

namespace vorn::test {

inline double process_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

struct CallCost {
  double cpu_seconds = 0;
  double peak_mib = 0;  // how far the resident high-water mark rose above the start
};

// The cost of `call` and of the background threads it started, which it waits for.
inline CallCost measure(const std::function<void()>& call) {
  // "5" sets the high-water mark to the resident set of now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long resident_kib = status_kib("VmRSS");
  const double cpu_before = process_cpu_seconds();
  call();
  EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(60))) << "background work goes on";
  return {process_cpu_seconds() - cpu_before,
          static_cast<double>(status_kib("VmHWM") - resident_kib) / 1024.0};
}

}  // namespace vorn::test
