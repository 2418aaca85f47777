#include "image/decode_clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

namespace vorn {
namespace {

// This thread's processor time so far, from the kernel's accounting.
double thread_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A decode that never ends on its own (here, a loop of made-up work) is stopped once the
// thread has spent the clock's 1.5 s of processor time: not before, and not long after.
TEST(DecodeClock, runs_out_after_the_threads_processor_time) {
  const double start = thread_cpu_seconds();
  DecodeClock clock(1'000);
  volatile uint64_t work = 0;
  while (!clock.overrun(4'096)) {
    for (int i = 0; i < 4'096; ++i) work = work + static_cast<uint64_t>(i);
  }
  const double spent = thread_cpu_seconds() - start;
  EXPECT_GE(spent, 1.49);
  EXPECT_LT(spent, 2.0);
  EXPECT_TRUE(clock.overrun(0));  // and it stays run out
}

}  // namespace
}  // namespace vorn
