// An embedding as an SQL blob literal, for tests that write many photos in one statement batch,
// and as the bit patterns of its floats, for tests that compare NaNs and signed zeros too.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/embedding_blob.h"

namespace vorn::test {

// X'...' holding the stored form of `embedding`, then `extra_hex` (bytes of a wrong length).
inline std::string embedding_literal(const std::vector<float>& embedding,
                                     const std::string& extra_hex = "") {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string literal = "X'";
  for (const std::byte b : embedding_to_blob(embedding)) {
    literal += kHex[static_cast<unsigned>(b) >> 4];
    literal += kHex[static_cast<unsigned>(b) & 15];
  }
  return literal + extra_hex + "'";
}

// The bit pattern of each float: equal only where every bit is.
inline std::vector<uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<uint32_t> bits;
  for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  return bits;
}

}  // namespace vorn::test
