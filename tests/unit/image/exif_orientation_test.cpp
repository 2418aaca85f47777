#include "image/exif_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image_fixtures.h"

namespace vorn {
namespace {

std::vector<uint8_t> little_endian_block(uint16_t value) {
  std::vector<uint8_t> block = {'I',  'I',  42, 0, 8, 0, 0, 0, 2, 0, 0x00, 0x01, 4, 0, 1, 0,
                                0,    0,    9,  0, 0, 0,  // ImageWidth first
                                0x12, 0x01, 3,  0, 1, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0};
  test::put_le(block, 30, value, 2);
  return block;
}

TEST(ExifOrientation, reads_the_tag_of_either_byte_order_with_or_without_the_app1_marker) {
  for (uint16_t value = 1; value <= 8; ++value) {
    EXPECT_EQ(exif_orientation(test::exif_block(value)), value);
    EXPECT_EQ(exif_orientation(little_endian_block(value)), value);
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> block = test::exif_block(value);
    app1.insert(app1.end(), block.begin(), block.end());
    EXPECT_EQ(exif_orientation(app1), value);
  }
}

TEST(ExifOrientation, damaged_or_missing_data_reads_as_upright) {
  std::vector<uint8_t> out_of_range = test::exif_block(9);
  std::vector<uint8_t> cut = test::exif_block(6);
  cut.resize(20);  // the entry ends inside the value
  std::vector<uint8_t> far_directory = test::exif_block(6);
  test::put_be32(far_directory, 4, 0xfffffff0u);
  std::vector<uint8_t> wrong_type = test::exif_block(6);
  wrong_type[13] = 4;  // LONG
  std::vector<uint8_t> not_tiff = test::exif_block(6);
  not_tiff[0] = 'X';
  for (const auto& block :
       {out_of_range, cut, far_directory, wrong_type, not_tiff, std::vector<uint8_t>{}}) {
    EXPECT_EQ(exif_orientation(block), kOrientationNormal);
  }
}

// A big-endian block whose one Orientation entry has `type` and the value bytes `value`: in
// the entry itself when they fit in four bytes, else at offset 26 behind the directory.
std::vector<uint8_t> typed_block(uint16_t type, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> block = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                0,   0,   0, 0,  1, 0, 0, 0, 0, 0, 0,    0,    0};
  test::put_be16(block, 12, type);
  if (value.size() <= 4) {
    std::copy(value.begin(), value.end(), block.begin() + 18);
  } else {
    test::put_be32(block, 18, static_cast<uint32_t>(block.size()));
    block.insert(block.end(), value.begin(), value.end());
  }
  return block;
}

TEST(ExifOrientation, reads_the_value_from_any_integer_or_whole_rational_type) {
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> value;
    uint8_t want;
  };
  const Case cases[] = {
      {"BYTE", 1, {6}, 6},
      {"SHORT", 3, {0, 8}, 8},
      {"LONG", 4, {0, 0, 0, 6}, 6},
      {"SBYTE", 6, {3}, 3},
      {"SSHORT", 8, {0, 5}, 5},
      {"SLONG", 9, {0, 0, 0, 7}, 7},
      {"RATIONAL", 5, {0, 0, 0, 12, 0, 0, 0, 2}, 6},
      {"SRATIONAL", 10, {0xff, 0xff, 0xff, 0xf8, 0xff, 0xff, 0xff, 0xff}, 8},
      // Out of range, negative, not whole or not a number type: never trusted.
      {"LONG beyond 8", 4, {0, 1, 0, 6}, kOrientationNormal},
      {"LONG 0", 4, {0, 0, 0, 0}, kOrientationNormal},
      {"SSHORT negative", 8, {0xff, 0xfa}, kOrientationNormal},
      {"SBYTE negative", 6, {0xfa}, kOrientationNormal},
      {"RATIONAL 13/2", 5, {0, 0, 0, 13, 0, 0, 0, 2}, kOrientationNormal},
      {"RATIONAL over 0", 5, {0, 0, 0, 6, 0, 0, 0, 0}, kOrientationNormal},
      {"ASCII", 2, {'6', 0}, kOrientationNormal},
      {"FLOAT", 11, {0x40, 0xc0, 0, 0}, kOrientationNormal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exif_orientation(typed_block(c.type, c.value)), c.want) << c.name;
  }
  // A rational whose offset points past the block.
  std::vector<uint8_t> beyond = typed_block(5, {0, 0, 0, 6, 0, 0, 0, 1});
  test::put_be32(beyond, 18, 0xfffffff0u);
  EXPECT_EQ(exif_orientation(beyond), kOrientationNormal);
}

}  // namespace
}  // namespace vorn
