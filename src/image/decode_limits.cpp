/*
 * Checks a decode's claimed size, data and memory against fixed limits, in 64-bit arithmetic
 * ordered or capped so that large claims do not wrap past a test.
 */
#include "image/decode_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vorn {

Result<void> check_image_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0)
    return make_error(fmt::format("empty image ({}x{})", width, height));
  // Each side is tested before the product, which then is at most 200,000,000 squared and fits in
  // 64 bits.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return make_error(
        fmt::format("image too large: {}x{} exceeds {} pixels", width, height, kMaxImagePixels));
  }
  return {};
}

Result<void> check_data_covers(uint64_t width, uint64_t height, uint64_t size,
                               uint64_t max_pixels_per_byte) {
  // Divided, not multiplied: a byte count times the ratio could overflow.
  const uint64_t pixels = width * height;
  // Rounds up: at 128 pixels per byte, 128 pixels need 1 byte and 129 need 2. Both sides must be
  // nonzero, since `pixels - 1` would wrap at 0.
  if ((pixels - 1) / max_pixels_per_byte + 1 > size) {
    return make_error(fmt::format("the file holds too little data for a {}x{} image ({} bytes)",
                                  width, height, size));
  }
  return {};
}

uint64_t decode_memory_limit(uint64_t data_bytes) {
  const uint64_t cap = std::numeric_limits<uint64_t>::max() / kDecodeBytesPerDataByte;
  return std::max(kDecodeMemoryFloor, std::min(data_bytes, cap) * kDecodeBytesPerDataByte);
}

Result<void> check_decode_memory(uint64_t bytes, uint64_t data_bytes) {
  if (bytes > decode_memory_limit(data_bytes)) {
    return make_error(fmt::format("decoding would take {} MiB, too much for a file of {} bytes",
                                  bytes >> 20, data_bytes));
  }
  return {};
}

}  // namespace vorn
