/*
 * Allocates pixel buffers and derives images from them: turned, laid on a background, or reduced
 * to 8-bit RGB or grey. Samples are interleaved, rows follow each other without padding, and
 * bit_depth decides whether samples8 or samples16 holds them, so each conversion picks the buffer
 * once and runs one generic loop over it. Functions that build a new image get it from make_image
 * and pass its error on, while compositing rewrites the image it was given. The 8-bit conversions
 * drop alpha without blending, so transparency must be composited beforehand if the background is
 * to show.
 */
#include "image/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <type_traits>

namespace vorn {
namespace {

// Rounds to the nearest step: 128 gives 0, 129 gives 1, 65535 gives 255. The largest sum,
// 16,744,192, fits 32 bits.
uint8_t to_8bit(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535); }

// Calls f(pixel_index, r, g, b) for every pixel with its 8-bit colour (grey gives r = g = b).
template <class F>
void for_each_rgb8(const Image& image, F&& f) {
  const std::size_t count = std::size_t{image.width} * image.height;
  // Below three channels only the first sample is read, so a second one never reaches f; neither
  // does a fourth.
  const bool colour = image.channels >= 3;
  auto visit = [&](const auto* samples, auto convert) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto* p = samples + i * image.channels;
      if (colour) {
        f(i, convert(p[0]), convert(p[1]), convert(p[2]));
      } else {
        const uint8_t v = convert(p[0]);
        f(i, v, v, v);
      }
    }
  };
  if (image.bit_depth == 8) {
    visit(image.samples8.data(), [](uint8_t v) { return v; });
  } else {
    visit(image.samples16.data(), to_8bit);
  }
}

}  // namespace

Result<Image> make_image(uint32_t width, uint32_t height, uint8_t channels, uint8_t bit_depth) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.bit_depth = bit_depth;
  const std::size_t count = image.samples_per_row() * height;
  try {
    // resize zero-fills, so a new image with alpha starts fully transparent and a caller may leave
    // pixels unwritten.
    if (bit_depth == 8) {
      image.samples8.resize(count);
    } else {
      image.samples16.resize(count);
    }
  } catch (const std::bad_alloc&) {
    return make_error(fmt::format("out of memory for a {}x{} image", width, height));
  }
  return image;
}

Result<Image> orient_image(const Image& image, uint8_t orientation) {
  const bool swaps = orientation >= 5 && orientation <= 8;
  auto out = make_image(swaps ? image.height : image.width, swaps ? image.width : image.height,
                        image.channels, image.bit_depth);
  if (!out) return out;
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  const std::size_t channels = image.channels;
  const std::size_t out_width = out->width;
  // Walks the source and computes where each pixel lands. With orientation 6 a 3x2 image becomes
  // 2x3: (0, 0) goes to (1, 0) and (2, 1) to (0, 2).
  auto turn = [&](const auto* src, auto* dst) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t tx = x;
        uint32_t ty = y;
        switch (orientation) {
          case 2:
            tx = w - 1 - x;
            break;
          case 3:
            tx = w - 1 - x;
            ty = h - 1 - y;
            break;
          case 4:
            ty = h - 1 - y;
            break;
          case 5:
            tx = y;
            ty = x;
            break;
          case 6:
            tx = h - 1 - y;
            ty = x;
            break;
          case 7:
            tx = h - 1 - y;
            ty = w - 1 - x;
            break;
          case 8:
            tx = y;
            ty = w - 1 - x;
            break;
          // 1 and values outside 1..8 copy the pixels unchanged.
          default:
            break;
        }
        const auto* from = src + (std::size_t{y} * w + x) * channels;
        std::copy_n(from, channels, dst + (std::size_t{ty} * out_width + tx) * channels);
      }
    }
  };
  if (image.bit_depth == 8) {
    turn(image.samples8.data(), out->samples8.data());
  } else {
    turn(image.samples16.data(), out->samples16.data());
  }
  return out;
}

Result<Image> composite_on_background(Image image, uint8_t background) {
  if (!image.has_alpha()) return image;
  const std::size_t count = std::size_t{image.width} * image.height;
  const std::size_t channels = image.channels;
  const std::size_t colours = channels - 1;
  // Pixel i is written at i * colours, at or before where it was read: never over a pixel not
  // yet read. Each pixel is copied out before its first sample is overwritten.
  auto lay = [&](auto* samples, uint32_t max) {
    using Sample = std::remove_reference_t<decltype(*samples)>;
    // max / 255 is 1 or 257, so background 255 becomes full white at either depth.
    const uint32_t ground = background * (max / 255);
    Sample pixel[4];
    for (std::size_t i = 0; i < count; ++i) {
      std::copy_n(samples + i * channels, channels, pixel);
      const uint32_t a = pixel[colours];
      for (std::size_t c = 0; c < colours; ++c) {
        // Weighted mean rounded to nearest: sample 200 with alpha 128 on ground 255 gives (25600 +
        // 32385 + 127) / 255 = 227.
        samples[i * colours + c] = static_cast<Sample>(
            (uint64_t{pixel[c]} * a + uint64_t{ground} * (max - a) + max / 2) / max);
      }
    }
  };
  if (image.bit_depth == 8) {
    lay(image.samples8.data(), 255);
    // The packed result fills only the front of the buffer; cutting the tail keeps its length in
    // step with the reduced channel count.
    image.samples8.resize(count * colours);
  } else {
    lay(image.samples16.data(), 65535);
    image.samples16.resize(count * colours);
  }
  image.channels = static_cast<uint8_t>(colours);
  return image;
}

Result<Image> to_rgb8(const Image& image) {
  auto out = make_image(image.width, image.height, 3, 8);
  if (!out) return out;
  uint8_t* dst = out->samples8.data();
  for_each_rgb8(image, [dst](std::size_t i, uint8_t r, uint8_t g, uint8_t b) {
    dst[i * 3] = r;
    dst[i * 3 + 1] = g;
    dst[i * 3 + 2] = b;
  });
  return out;
}

Result<Image> to_grey8(const Image& image) {
  auto out = make_image(image.width, image.height, 1, 8);
  if (!out) return out;
  uint8_t* dst = out->samples8.data();
  const bool colour = image.channels >= 3;
  for_each_rgb8(image, [dst, colour](std::size_t i, uint8_t r, uint8_t g, uint8_t b) {
    // The weights add up to 10000, so white stays 255; the division truncates, and pure red gives
    // 54.
    dst[i] = colour ? static_cast<uint8_t>((2126u * r + 7152u * g + 722u * b) / 10000u) : r;
  });
  return out;
}

}  // namespace vorn
