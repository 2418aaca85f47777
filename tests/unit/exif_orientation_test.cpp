/*
 * Feeds small hand-made TIFF blocks to exif_orientation: valid ones must give back the value
 * written into them, damaged ones the normal orientation. The damaged blocks each start from a
 * valid one and change a single thing, so each checks one guard.
 */
#include "utils/image/exif_orientation.h"

#include <gtest/gtest.h>

#include <vector>

#include "image_fixtures.h"

namespace vorn {
namespace {

std::vector<uint8_t> little_endian_block(uint16_t value) {
  std::vector<uint8_t> block = {'I',  'I',  42, 0, 8, 0, 0, 0, 2, 0, 0x00, 0x01, 4, 0, 1, 0,
                                0,    0,    9,  0, 0, 0,  // ImageWidth first
                                0x12, 0x01, 3,  0, 1, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0};
  // The second entry starts at byte 22 and its value 8 bytes later, at 30. A reader that took the
  // first entry whatever its tag would answer 9.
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
  // So close to the 32-bit limit that adding 16 to it in 32 bits would wrap to 0.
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

}  // namespace
}  // namespace vorn
