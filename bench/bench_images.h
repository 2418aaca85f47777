// Generated photo-like pictures for the image benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "image/image.h"

namespace vorn {

// A photo-like picture: smooth gradients with some fine detail, so the codecs do real work.
inline Image synthetic_photo(uint32_t width, uint32_t height) {
  Image image = std::move(make_image(width, height, 3, 8)).value();
  uint8_t* p = image.samples8.data();
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) & 15) - 8;
      const double fx = static_cast<double>(x) / width;
      const double fy = static_cast<double>(y) / height;
      const int r = static_cast<int>(255 * fx) + grain;
      const int g = static_cast<int>(127 + 120 * std::sin(fx * 20 + fy * 7)) + grain;
      const int b = static_cast<int>(255 * fy) + grain;
      *p++ = static_cast<uint8_t>(std::clamp(r, 0, 255));
      *p++ = static_cast<uint8_t>(std::clamp(g, 0, 255));
      *p++ = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return image;
}

}  // namespace vorn
