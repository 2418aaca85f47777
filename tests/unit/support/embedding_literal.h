// An embedding as an SQL blob literal, for tests that write many photos in one statement batch.
#pragma once

#include <cstddef>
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

}  // namespace vorn::test
