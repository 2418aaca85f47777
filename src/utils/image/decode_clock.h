// The processor time one decode may spend. A crafted file can keep a decoder busy far longer
// than its size suggests (a JPEG of a thousand scans, say); the decoders look at this clock
// between rows and give up once it has run out, failing like any undecodable file.
#pragma once

#include <cstdint>

namespace vorn {

// 1.5 s of the calling thread's processor time, and 0.1 s more per megabyte of the file, so
// that a large photo is never stopped for being large.
class DecodeClock {
 public:
  // Starts now, on the calling thread: the decode must run on that thread.
  explicit DecodeClock(uint64_t file_bytes);

  bool overrun() const;

  static constexpr const char* kOverrunText = "decoding takes too long";

 private:
  int64_t deadline_ns_ = 0;  // of the thread's processor-time clock
};

}  // namespace vorn
