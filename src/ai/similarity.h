// The similarity of two embeddings: their plain dot product.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace vorn {

// The products of equal-index elements over the first min(a, b) positions, summed in index
// order in a 32-bit float from 0; 0 when either is empty. Every score in the program (search,
// tagging, the eyes check) is this sum, so equal inputs always compare the same way.
inline float dot_product(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace vorn
