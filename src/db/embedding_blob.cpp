#include "db/embedding_blob.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorn {

// The stored form is little-endian. On a little-endian host it is the floats' own bytes, so
// both directions are one copy; a full read of the library decodes every embedding.

std::vector<std::byte> embedding_to_blob(std::span<const float> embedding) {
  std::vector<std::byte> blob(embedding.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!blob.empty()) std::memcpy(blob.data(), embedding.data(), blob.size());
  } else {
    for (size_t i = 0; i < embedding.size(); ++i) {
      const auto bits = std::bit_cast<uint32_t>(embedding[i]);
      for (size_t k = 0; k < 4; ++k) blob[i * 4 + k] = static_cast<std::byte>(bits >> (8 * k));
    }
  }
  return blob;
}

std::vector<float> blob_to_embedding(std::span<const std::byte> blob) {
  std::vector<float> embedding(blob.size() / 4);  // a trailing partial float is dropped
  if constexpr (std::endian::native == std::endian::little) {
    if (!embedding.empty()) std::memcpy(embedding.data(), blob.data(), embedding.size() * 4);
  } else {
    for (size_t i = 0; i < embedding.size(); ++i) embedding[i] = blob_float(blob, i);
  }
  return embedding;
}

}  // namespace vorn
