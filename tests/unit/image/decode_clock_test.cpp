#include "image/decode_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "reference_cost.h"

namespace vorn {
namespace {

// A decode that never ends on its own (here, a loop of made-up work) is stopped once the
// thread has spent the clock's 1.5 s of processor time: not before, and not long after (within
// two runs of the reference workload: the clock is read every million pixels of this loop,
// about a hundredth of that).
TEST(DecodeClock, runs_out_after_the_threads_processor_time) {
  const double late = test::cpu_bound(2);  // measured before the clock starts
  const double start = test::thread_cpu_seconds();
  DecodeClock clock(1'000);
  volatile uint64_t work = 0;
  while (!clock.overrun(4'096)) {
    for (int i = 0; i < 4'096; ++i) work = work + static_cast<uint64_t>(i);
  }
  const double spent = test::thread_cpu_seconds() - start;
  EXPECT_GE(spent, 1.49);
  EXPECT_LT(spent, 1.5 + late);
  EXPECT_TRUE(clock.overrun(0));  // and it stays run out
}

}  // namespace
}  // namespace vorn
