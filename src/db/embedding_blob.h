// The stored form of an embedding, shared by the `embedding` columns of photos and custom tags:
// the floats in order, each as its IEEE 754 single-precision bit pattern in 4 bytes, least
// significant byte first; no header and no count. Files written on one machine must read the
// same on any other, so the byte order is fixed here rather than taken from the host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vorn {

// 4 * n bytes; every bit pattern (NaN, infinities, negative zero) is kept unchanged. An empty
// list gives an empty byte string.
std::vector<std::byte> embedding_to_blob(std::span<const float> embedding);

// One float per whole 4-byte group from the start; 1 to 3 trailing bytes are ignored, so a
// blob shorter than 4 bytes reads as an empty list.
std::vector<float> blob_to_embedding(std::span<const std::byte> blob);

// The float at `index` of the stored form, read in place.
// REQUIRES: 4 * index + 4 <= blob.size().
inline float blob_float(std::span<const std::byte> blob, std::size_t index) {
  const std::byte* bytes = blob.data() + 4 * index;
  uint32_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, 4);
  } else {
    for (std::size_t k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(bytes[k]) << (8 * k);
  }
  return std::bit_cast<float>(bits);
}

}  // namespace vorn
