/*
 * Encodes flat 8-bit images of one to four channels to JPEG and decodes them again, and checks
 * that 16-bit input is refused with an error that names the depth.
 */
#include "image/jpeg_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "image/image.h"

namespace vorn {
namespace {

TEST(JpegCodec, encodes_eight_bit_layouts_and_refuses_sixteen_bit) {
  for (uint8_t channels : {1, 2, 3, 4}) {
    auto image = make_image(10, 7, channels, 8);
    ASSERT_TRUE(image.ok());
    std::fill(image->samples8.begin(), image->samples8.end(), uint8_t{90});
    auto jpeg = encode_jpeg(*image, 75);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error();
    auto back = decode_jpeg(*jpeg);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->image.width, 10u);
    // JPEG output carries no alpha here, so 2 channels return as 1 and 4 as 3.
    EXPECT_EQ(back->image.channels, channels <= 2 ? 1 : 3);
    EXPECT_NEAR(back->image.samples8[0], 90, 3);
  }
  auto deep = make_image(2, 2, 3, 16);
  ASSERT_TRUE(deep.ok());
  auto refused = encode_jpeg(*deep, 75);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("16-bit"), std::string::npos);
}

}  // namespace
}  // namespace vorn
