// Runs a piece of work on hostile input in a forked child process and reports what it cost:
// whether the child ended normally (a stack overflow or an abort shows as a signal instead of
// ending the test binary), its peak resident memory and its processor time, both from the
// kernel's own accounting (wait4), never from a clock.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "reference_cost.h"

namespace vorn::test {

// The bound every hostile input must keep: peak memory, the same on every machine, and
// processor time as a multiple of the reference workload's (about 2 s where it takes 55 ms).
inline constexpr double kMaxPeakMiB = 400;
inline constexpr double kMaxCpuReferences = 40;
inline double max_cpu_seconds() { return cpu_bound(kMaxCpuReferences); }

struct BoundedRun {
  bool exited = false;     // ended by returning from the work, not by a signal
  std::string output;      // what the work returned
  double peak_mib = 0;     // what the work added to the peak resident set of the forked image
  double cpu_seconds = 0;  // user plus system time of the child
};

// REQUIRES: `work` uses only what a forked child of a threaded process may (no locks another
// thread of the parent may hold: the logger's, a Database's).
inline BoundedRun run_bounded(const std::function<std::string()>& work) {
  BoundedRun run;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return run;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The child starts with the parent's pages: what it holds before the work is not its cost.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const std::string output = std::to_string(before.ru_maxrss) + "\n" + work();
    std::size_t written = 0;
    while (written < output.size()) {
      const ssize_t n = ::write(pipe_fds[1], output.data() + written, output.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::size_t line = run.output.find('\n');
  if (line == std::string::npos) return run;
  const long before_kib = std::stol(run.output.substr(0, line));
  run.output.erase(0, line + 1);
  run.peak_mib = static_cast<double>(usage.ru_maxrss - before_kib) / 1024.0;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

}  // namespace vorn::test
