// Unsigned integers stored in a byte order: the fields of file formats (TIFF, HEIF, PNG, RIFF,
// SQLite's -wal). The caller checks that the bytes are there; at most eight are read.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

inline uint64_t load_big_endian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (const uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

inline uint64_t load_little_endian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace vorn
