// BMP decoding with stb_image, built here with its BMP reader only.
#pragma once

#include <cstdint>
#include <span>

#include "utils/image/image.h"
#include "utils/result.h"

namespace vorn {

// 8-bit grey, RGB or RGBA as the file stores them.
Result<DecodedImage> decode_bmp(std::span<const uint8_t> data);

}  // namespace vorn
