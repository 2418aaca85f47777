/*
 * Turns a file's data size into a deadline on the calling thread's processor-time clock and tests
 * it only after enough pixels have been counted.
 */
#include "image/decode_clock.h"

#include <time.h>

#include <algorithm>

#include "image/decode_limits.h"

namespace vorn {
namespace {

constexpr uint64_t kPixelsPerLook = 1 << 20;

int64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

DecodeClock::DecodeClock(uint64_t data_bytes)
    : deadline_ns_(thread_cpu_ns() + kDecodeBaseTimeNs +
                   static_cast<int64_t>(std::min<uint64_t>(data_bytes, uint64_t{1} << 36)) *
                       kDecodeTimeNsPerDataByte) {}

bool DecodeClock::overrun(uint64_t pixels) {
  unchecked_ += pixels;
  // Once the time has run out the answer stays true and the clock is not read again.
  if (!overrun_ && unchecked_ >= kPixelsPerLook) {
    unchecked_ = 0;
    overrun_ = thread_cpu_ns() > deadline_ns_;
  }
  return overrun_;
}

}  // namespace vorn
