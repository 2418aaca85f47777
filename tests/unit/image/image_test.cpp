/*
 * Checks the image type's size limits, its conversions to 8-bit grey and RGB, the blending of
 * alpha over a background, and the turning of pixels by orientation. The tests fill the sample
 * buffers by hand, samples8 or samples16 according to the bit depth, and compare whole output
 * buffers, so sample order and rounding are both pinned down. Images are tiny, mostly a single
 * row, to keep the expected values readable.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

// Lays the samples out as one row of RGB pixels; the width is the count divided by 3, so pass
// whole triples.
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
  // The limit of 200,000,000 pixels is inclusive: 20,000 x 10,000 meets it exactly and passes, one
  // pixel more fails.
  EXPECT_FALSE(check_image_size(200'000'001, 1).ok());
  EXPECT_TRUE(check_image_size(20'000, 10'000).ok());
}

TEST(Image, grey_uses_rec709_integer_weights_truncated) {
  // The weights add up to 10000, so white stays 255. The last pixel sums to 185960, and 18.596
  // becomes 18 where rounding would give 19.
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
  // The first pixel has alpha 0 yet must keep its 7: alpha is dropped, not blended in.
  grey_alpha->samples8 = {7, 0, 200, 255};
  EXPECT_EQ(to_grey8(*grey_alpha)->samples8, (std::vector<uint8_t>{7, 200}));
  EXPECT_EQ(to_rgb8(*grey_alpha)->samples8, (std::vector<uint8_t>{7, 7, 7, 200, 200, 200}));

  auto deep = make_image(1, 1, 4, 16);
  ASSERT_TRUE(deep.ok());
  // 32896 is 128 x 257, the 16-bit equivalent of 128, just as 65535 is 255 x 257.
  deep->samples16 = {65535, 0, 32896, 0};
  auto rgb = to_rgb8(*deep);
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->bit_depth, 8);
  EXPECT_EQ(rgb->samples8, (std::vector<uint8_t>{255, 0, 128}));
}

TEST(Image, compositing_lays_every_alpha_layout_over_the_background) {
  struct Case {
    const char* name;
    uint8_t channels;
    uint8_t bit_depth;
    std::vector<uint16_t> samples;  // one row
    std::vector<uint16_t> want;
  };
  // Over a background of 128: opaque keeps its colour, clear shows the background whatever
  // colour lies under it, half-clear mixes (rounded).
  const Case cases[] = {
      {"grey+alpha", 2, 8, {0, 255, 255, 0, 0, 0, 255, 128}, {0, 128, 128, 192}},
      {"rgba",
       4,
       8,
       {255, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 51},
       {255, 0, 0, 128, 128, 128, 102, 102, 153}},
      {"grey+alpha 16-bit", 2, 16, {65535, 65535, 0, 0, 0, 32768}, {65535, 32896, 16448}},
      {"rgba 16-bit",
       4,
       16,
       {0, 65535, 0, 65535, 65535, 0, 0, 0},
       {0, 65535, 0, 32896, 32896, 32896}},
  };
  // Half-clear white gives (255 x 128 + 128 x 127) / 255 = 191.75, so 192. At 16 bits the
  // background becomes 128 x 257 = 32896, and black at alpha 32768 gives about 16447.7, so 16448.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<uint32_t>(c.samples.size() / c.channels);
    auto image = make_image(width, 1, c.channels, c.bit_depth);
    ASSERT_TRUE(image.ok());
    if (c.bit_depth == 8) {
      image->samples8.assign(c.samples.begin(), c.samples.end());
    } else {
      image->samples16 = c.samples;
    }
    auto laid = composite_on_background(std::move(image).value(), 128);
    ASSERT_TRUE(laid.ok()) << laid.error();
    EXPECT_EQ(laid->channels, c.channels - 1);
    EXPECT_EQ(laid->bit_depth, c.bit_depth);
    // The table holds 16-bit values for both depths, so 8-bit results are widened before the
    // comparison.
    if (c.bit_depth == 8) {
      EXPECT_EQ(std::vector<uint16_t>(laid->samples8.begin(), laid->samples8.end()), c.want);
    } else {
      EXPECT_EQ(laid->samples16, c.want);
    }
  }
  // With no alpha channel there is nothing to blend, so the image must come back with its layout
  // and samples unchanged.
  const Image rgb = rgb_pixels({1, 2, 3});
  auto same = composite_on_background(rgb, 128);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->channels, 3);
  EXPECT_EQ(same->samples8, rgb.samples8);
}

// Stored 3x2 grey pixels 1 2 3 / 4 5 6, turned as each EXIF orientation asks.
TEST(Image, orient_turns_and_mirrors_for_all_eight_orientations) {
  struct Case {
    uint8_t orientation;
    uint32_t width;
    std::vector<uint8_t> shown;
  };
  // Orientations 5 to 8 swap the sides, so the width becomes 2. For 6, each shown row is a stored
  // column read upwards: 4 1, 5 2, 6 3. The value 0, outside 1 to 8, leaves the image as stored.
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
  // With orientation 6 the sample order stays as stored and only the width shows the turn; with 8
  // the two pixels trade places while each keeps its three samples in order.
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
