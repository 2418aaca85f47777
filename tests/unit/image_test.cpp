/*
 * Checks size limits, conversion to 8-bit grey and RGB, and orientation on images of a few pixels.
 * Each test fills samples8 or samples16 directly, to match the bit depth it asked make_image for,
 * and compares the complete output, so a wrong order or rounding shows up.
 */
#include "utils/image/image.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

// One row of RGB pixels: 15 samples make a 5x1 image, so the count must be a multiple of 3.
Image rgb_pixels(std::vector<uint8_t> samples) {
  auto image = make_image(static_cast<uint32_t>(samples.size() / 3), 1, 3, 8);
  EXPECT_TRUE(image.ok());
  image->samples8 = std::move(samples);
  return std::move(image).value();
}

TEST(Image, rejects_empty_and_oversized_images_before_allocating) {
  EXPECT_FALSE(make_image(0, 10, 3, 8).ok());
  EXPECT_FALSE(make_image(10, 0, 3, 8).ok());
  auto too_many = make_image(20'000, 10'001, 4, 16);  // 200.02 megapixels
  ASSERT_FALSE(too_many.ok());
  EXPECT_NE(too_many.error().find("too large"), std::string::npos);
  // These two sit on either side of the limit: 200,000,001 pixels are refused, exactly 200,000,000
  // are accepted.
  EXPECT_FALSE(check_image_size(200'000'001, 1).ok());
  EXPECT_TRUE(check_image_size(20'000, 10'000).ok());
}

TEST(Image, grey_uses_rec709_integer_weights_truncated) {
  // Pure red gives 2126 x 255 / 10000 = 54.2, so 54. The last pixel gives 18.596 and must become
  // 18, which tells truncation from rounding.
  const Image rgb = rgb_pixels({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30});
  auto grey = to_grey8(rgb);
  ASSERT_TRUE(grey.ok());
  // (2126 R + 7152 G + 722 B) / 10000, truncated.
  EXPECT_EQ(grey->samples8, (std::vector<uint8_t>{54, 182, 18, 255, 18}));
  EXPECT_EQ(grey->channels, 1);
}

TEST(Image, conversions_drop_alpha_keep_grey_and_round_16_bit_samples) {
  auto grey_alpha = make_image(2, 1, 2, 8);
  ASSERT_TRUE(grey_alpha.ok());
  grey_alpha->samples8 = {7, 0, 200, 255};
  EXPECT_EQ(to_grey8(*grey_alpha)->samples8, (std::vector<uint8_t>{7, 200}));
  EXPECT_EQ(to_rgb8(*grey_alpha)->samples8, (std::vector<uint8_t>{7, 7, 7, 200, 200, 200}));

  auto deep = make_image(1, 1, 4, 16);
  ASSERT_TRUE(deep.ok());
  // Dividing by 257 takes 16-bit samples to 8 bits: 65535 gives 255 and 32896 gives 128. The alpha
  // of 0 must not affect the colour.
  deep->samples16 = {65535, 0, 32896, 0};
  auto rgb = to_rgb8(*deep);
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->bit_depth, 8);
  EXPECT_EQ(rgb->samples8, (std::vector<uint8_t>{255, 0, 128}));
}

// Stored 3x2 grey pixels 1 2 3 / 4 5 6, turned as each EXIF orientation asks.
TEST(Image, orient_turns_and_mirrors_for_all_eight_orientations) {
  struct Case {
    uint8_t orientation;
    uint32_t width;
    std::vector<uint8_t> shown;
  };
  // For 8, the shown rows are the stored columns taken from right to left: 3 6, 2 5, 1 4. The
  // value 0 is no valid orientation and acts like 1.
  const Case cases[] = {
      {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
      {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
      {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}}, {0, 3, {1, 2, 3, 4, 5, 6}},
  };
  auto stored = make_image(3, 2, 1, 8);
  ASSERT_TRUE(stored.ok());
  stored->samples8 = {1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    auto shown = orient_image(*stored, c.orientation);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->width, c.width) << int{c.orientation};
    EXPECT_EQ(shown->height, 6 / c.width) << int{c.orientation};
    EXPECT_EQ(shown->samples8, c.shown) << int{c.orientation};
  }
}

TEST(Image, orient_moves_whole_pixels_of_every_layout) {
  auto deep = make_image(2, 1, 3, 16);  // 16-bit RGB: (1,2,3) (4,5,6)
  ASSERT_TRUE(deep.ok());
  // Distinct values reveal a pixel torn apart: orientation 8 must swap the triples as units, never
  // reverse the samples within one.
  deep->samples16 = {1, 2, 3, 4, 5, 6};
  auto turned = orient_image(*deep, 6);  // a 1x2 column, the first pixel on top
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned->width, 1u);
  EXPECT_EQ(turned->samples16, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  turned = orient_image(*deep, 8);  // a 1x2 column, the first pixel at the bottom
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned->samples16, (std::vector<uint16_t>{4, 5, 6, 1, 2, 3}));
}

}  // namespace
}  // namespace vorn
