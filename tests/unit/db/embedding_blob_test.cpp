/*
 * Pins the stored byte form of an embedding in both directions, from floats to bytes and back,
 * including leftover bytes and values that ordinary float comparison can't check.
 */
#include "db/embedding_blob.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "embedding_literal.h"

namespace vorn {
namespace {

using test::bits_of;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(EmbeddingBlob, writes_little_endian_floats_and_reads_whole_groups_only) {
  const std::vector<float> floats = {1.0f, -2.0f, 0.5f};
  // Four bytes for each float, lowest byte first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
  EXPECT_EQ(embedding_to_blob(floats),
            bytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}));
  EXPECT_TRUE(embedding_to_blob({}).empty());

  // Ten bytes hold two whole floats, and the last two bytes are dropped without an error.
  const auto ten = bytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0xBB});
  EXPECT_EQ(blob_to_embedding(ten), (std::vector<float>{1.0f, -2.0f}));
  EXPECT_TRUE(blob_to_embedding(bytes({0x01, 0x02, 0x03})).empty());
}

TEST(EmbeddingBlob, keeps_every_bit_pattern) {
  const std::vector<float> odd = {std::numeric_limits<float>::quiet_NaN(),
                                  std::bit_cast<float>(uint32_t{0x7FA00001}),  // NaN payload
                                  -std::numeric_limits<float>::infinity(), -0.0f,
                                  std::numeric_limits<float>::denorm_min()};
  // Compared as bits, since NaN is unequal to itself and -0.0f equals 0.0f.
  EXPECT_EQ(bits_of(blob_to_embedding(embedding_to_blob(odd))), bits_of(odd));
}

}  // namespace
}  // namespace vorn
