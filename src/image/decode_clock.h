// The processor time one decode may spend (decode_limits.h: kDecodeBaseTimeNs and
// kDecodeTimeNsPerDataByte). A crafted file can keep a decoder busy far longer than its size
// suggests (a JPEG of a thousand scans, say); the decoders look at this clock between rows and
// give up once it has run out, failing like any undecodable file.
#pragma once

#include <cstdint>

namespace vorn {

class DecodeClock {
 public:
  // Starts now, on the calling thread, for a file of `data_bytes`: the decode must run on that
  // thread.
  explicit DecodeClock(uint64_t data_bytes);

  // Whether the time has run out, told of the `pixels` decoded since the last call. Cheap:
  // the clock itself is read once about a million pixels have passed, so a loop over a
  // million one-pixel rows may ask on each.
  bool overrun(uint64_t pixels);

  static constexpr const char* kOverrunText = "decoding takes too long";

 private:
  int64_t deadline_ns_ = 0;  // of the thread's processor-time clock
  uint64_t unchecked_ = 0;   // pixels since the clock was last read
  bool overrun_ = false;
};

}  // namespace vorn
