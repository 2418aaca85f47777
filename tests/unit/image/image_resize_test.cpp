/*
 * Checks the image resizers on small synthetic images whose results can be worked out by hand. Two
 * helpers build 8-bit sources with chosen or constant samples; the tests resize them by cell
 * averaging or with a triangle filter, then compare exact samples, or a linear reference within a
 * tolerance. The fitting arithmetic is tested without any pixels, and the closing tests cover
 * 16-bit samples and a resize to the same size.
 */
#include "image/image_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorn {
namespace {

// Replaces the buffer that make_image set up, so `samples` must hold width x height values, row by
// row. EXPECT is used because ASSERT needs a function that returns void.
Image grey_image(uint32_t width, uint32_t height, std::vector<uint8_t> samples) {
  auto image = make_image(width, height, 1, 8);
  EXPECT_TRUE(image.ok());
  image->samples8 = std::move(samples);
  return std::move(image).value();
}

Image uniform(uint32_t width, uint32_t height, uint8_t channels, uint8_t value) {
  auto image = make_image(width, height, channels, 8);
  EXPECT_TRUE(image.ok());
  std::fill(image->samples8.begin(), image->samples8.end(), value);
  return std::move(image).value();
}

TEST(ImageResize, fit_inside_keeps_aspect_and_enlarges_small_images) {
  struct Case {
    uint32_t w, h, box;
    ImageSize expected;
  };
  // The longer side takes the box size; the other is scaled, rounded to nearest and kept at one
  // pixel or more: 333 x 360 / 1000 = 119.88 gives 120, while 1 x 360 / 10000 = 0.036 gives 1.
  const Case cases[] = {
      {4000, 3000, 360, {360, 270}}, {3000, 4000, 360, {270, 360}}, {100, 50, 360, {360, 180}},
      {1, 10000, 360, {1, 360}},     {1, 1, 360, {360, 360}},       {256, 256, 256, {256, 256}},
      {4000, 1000, 256, {256, 64}},  {1000, 3, 360, {360, 1}},      {333, 1000, 360, {120, 360}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_inside(c.w, c.h, c.box, c.box), c.expected) << c.w << "x" << c.h;
  }
}

TEST(ImageResize, area_average_gives_the_mean_of_each_cell) {
  // 4x4 in 2x2 blocks; the top-left block is 0,1,4,5 (mean 2.5, rounded up).
  const Image source = grey_image(4, 4, {0, 1, 100, 100, 4, 5, 100, 100,  //
                                         200, 200, 30, 31, 200, 200, 32, 33});
  auto reduced = reduce_area_average(source, 2, 2);
  ASSERT_TRUE(reduced.ok());
  EXPECT_EQ(reduced->samples8, (std::vector<uint8_t>{3, 100, 200, 32}));
}

// Output centres fall at source positions -0.25, 0.25, 0.75 and 1.25. The outer two are held to
// the end pixels and stay exactly 0 and 255; the second must be a real blend, not a copy.
TEST(ImageResize, area_average_enlarges_by_blending_neighbours) {
  const Image source = grey_image(2, 1, {0, 255});
  auto enlarged = reduce_area_average(source, 4, 1);
  ASSERT_TRUE(enlarged.ok());
  const std::vector<uint8_t>& out = enlarged->samples8;
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 255);
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
  EXPECT_GT(out[1], 0);
  EXPECT_LT(out[1], 255);
}

// A grey plane v = a*x + b*y, resampled, against the linear blend at each output pixel's
// centre (source pixel i centred at i + 0.5, the end pixels held past their centres). Whole
// reductions mean over cells whose centre is that same point, so one reference serves both.
TEST(ImageResize, area_average_enlarges_a_ramp_as_its_linear_blend) {
  struct Case {
    uint32_t w, h, nw, nh;
    double a, b;
  };
  const Case cases[] = {
      {9, 6, 360, 240, 30, 0},   // enlarged across
      {9, 6, 360, 240, 0, 40},   // enlarged down
      {9, 6, 360, 240, 15, 20},  // both
      {6, 60, 240, 6, 20, 2},    // enlarged across, reduced down
  };
  // For 9 to 360, output 0 maps to 0.5 x 9 / 360 - 0.5 = -0.4875, clamped to 0. For 60 to 6 it
  // maps to 4.5, the mean of rows 0 to 9.
  auto source_coordinate = [](uint32_t out, uint32_t src_len, uint32_t dst_len) {
    const double centre = (out + 0.5) * src_len / dst_len - 0.5;
    return std::clamp(centre, 0.0, src_len - 1.0);
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> samples;
    for (uint32_t y = 0; y < c.h; ++y) {
      // The slopes keep the largest sample of the four cases at 240, 200, 220 and 218, so the cast
      // to 8 bits does not wrap.
      for (uint32_t x = 0; x < c.w; ++x) samples.push_back(static_cast<uint8_t>(c.a * x + c.b * y));
    }
    auto out = reduce_area_average(grey_image(c.w, c.h, std::move(samples)), c.nw, c.nh);
    ASSERT_TRUE(out.ok());
    int worst = 0;
    for (uint32_t y = 0; y < c.nh; ++y) {
      for (uint32_t x = 0; x < c.nw; ++x) {
        const double expected =
            c.a * source_coordinate(x, c.w, c.nw) + c.b * source_coordinate(y, c.h, c.nh);
        const int got = out->samples8[std::size_t{y} * c.nw + x];
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(got - expected))));
      }
    }
    EXPECT_LE(worst, 2) << c.w << "x" << c.h << " to " << c.nw << "x" << c.nh;
  }
}

TEST(ImageResize, triangle_interpolates_linearly_when_enlarging) {
  const Image ramp = grey_image(4, 1, {0, 60, 120, 180});
  auto enlarged = resize_triangle(ramp, 8, 1);
  ASSERT_TRUE(enlarged.ok());
  // Output pixel 2 sits at source position 0.75, pixel 3 at 1.25.
  EXPECT_EQ(enlarged->samples8[2], 45);
  EXPECT_EQ(enlarged->samples8[3], 75);
  EXPECT_EQ(enlarged->samples8[0], 0);
}

// The one output centre is equally far from the four pixels, so they weigh the same: (0 + 100 +
// 200 + 40) / 4 = 85.
TEST(ImageResize, triangle_reduction_weights_every_covered_pixel) {
  auto one = resize_triangle(grey_image(2, 2, {0, 100, 200, 40}), 1, 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->samples8, (std::vector<uint8_t>{85}));
}

TEST(ImageResize, resizing_keeps_the_pixel_layout_and_uniform_colour) {
  struct Case {
    uint32_t w, h, nw, nh;
    uint8_t channels;
  };
  const Case cases[] = {{4000, 10, 224, 224, 3}, {10, 3000, 224, 224, 4}, {7, 5, 224, 224, 1},
                        {301, 77, 256, 65, 2}};
  for (const Case& c : cases) {
    const Image source = uniform(c.w, c.h, c.channels, 173);
    // Both resizers share one signature, so each case runs through both. The constant 173 survives
    // only if the filter weights add up to one, also where one axis shrinks and the other grows.
    for (auto* resize : {&resize_triangle, &reduce_area_average}) {
      auto out = resize(source, c.nw, c.nh);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out->width, c.nw);
      EXPECT_EQ(out->height, c.nh);
      EXPECT_EQ(out->channels, c.channels);
      EXPECT_TRUE(std::all_of(out->samples8.begin(), out->samples8.end(),
                              [](uint8_t v) { return v == 173; }))
          << c.w << "x" << c.h;
    }
  }
}

TEST(ImageResize, sixteen_bit_images_stay_sixteen_bit) {
  auto deep = make_image(40, 30, 4, 16);
  ASSERT_TRUE(deep.ok());
  // 60000 is not a multiple of 257, so a detour through 8-bit samples would change it.
  std::fill(deep->samples16.begin(), deep->samples16.end(), uint16_t{60000});
  auto fitted = resize_fit_triangle(*deep, 256, 256);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->width, 256u);
  EXPECT_EQ(fitted->height, 192u);
  EXPECT_EQ(fitted->bit_depth, 16);
  EXPECT_EQ(fitted->samples16[100], 60000);
  auto reduced = reduce_area_average(*deep, 4, 3);
  ASSERT_TRUE(reduced.ok());
  EXPECT_EQ(reduced->samples16.front(), 60000);
}

TEST(ImageResize, an_image_already_of_the_size_is_copied_unchanged) {
  const Image source = grey_image(2, 2, {1, 2, 3, 4});
  auto same = resize_fit_triangle(source, 2, 2);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->samples8, source.samples8);
}

}  // namespace
}  // namespace vorn
