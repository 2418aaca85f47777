// Resampling of decoded images, in the pixel layout they were decoded in (grey, grey with
// alpha, RGB, RGBA; 8 or 16 bits).
//
// Two filters:
// - triangle: the separable linear filter whose support widens with the reduction, used where
//   the image feeds an analysis (the image encoder's 224x224 input, the exposure analysis);
// - area average: each output pixel is the plain mean of the source pixels in its cell; where a
//   cell is narrower than one source pixel (enlarging) its two neighbouring source pixels are
//   blended linearly. Cheaper, and what thumbnails use.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "utils/result.h"

namespace vorn {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// How a decoder that may reduce while decoding reads the size its caller will reduce to: the
// box with the image's aspect ratio kept (fit_inside), or exactly the box's size (stretched).
enum class CoverFit { kFitInside, kExact };

// The size of (width, height) fitted inside the box with its aspect ratio kept: with
// r = min(box_width / width, box_height / height) in double precision, each side is the integer
// nearest to side * r (halves away from zero), at least 1. Smaller images are enlarged, so one
// side always meets the box. REQUIRES: all four values above 0.
ImageSize fit_inside(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height);

// Exactly width x height with the triangle filter, aspect ratio not kept. An image already of
// that size is returned as a copy. Fails only when memory runs out.
Result<Image> resize_triangle(const Image& image, uint32_t width, uint32_t height);

// resize_triangle to fit_inside(image size, box).
Result<Image> resize_fit_triangle(const Image& image, uint32_t box_width, uint32_t box_height);

// Exactly width x height by area averaging (see above).
Result<Image> reduce_area_average(const Image& image, uint32_t width, uint32_t height);

}  // namespace vorn
