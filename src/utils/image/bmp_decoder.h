// BMP decoding with stb_image, built here with its BMP reader only.
#pragma once

#include <cstdint>
#include <span>

#include "utils/image/image.h"
#include "utils/result.h"

namespace vorn {

// 8-bit grey, RGB or RGBA as the file stores them. The rows the header claims must all lie in
// the file (BMP stores them uncompressed), which bounds what a file can make this allocate.
Result<DecodedImage> decode_bmp(std::span<const uint8_t> data,
                                DecodeBudget& budget = process_decode_budget());

}  // namespace vorn
