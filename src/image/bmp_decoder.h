// BMP decoding: the info headers of 12 (OS/2 1.x), 16 and 64 (OS/2 2.x), 40, 52, 56, 108 and
// 124 bytes; rows bottom-up or top-down (negative height); 1, 2, 4 and 8-bit palettes,
// uncompressed or RLE8/RLE4; 16 and 32 bits with bit fields (5-5-5 and BGRX by default); 24.
#pragma once

#include <cstdint>
#include <span>

#include "image/decode_share.h"
#include "image/image.h"
#include "utils/result.h"

namespace vorn {

// RGB, or RGBA when the file has an alpha mask or a plain 32-bit file sets any fourth byte.
// Uncompressed rows the header claims must all lie in the file, which bounds what a file can
// make this allocate; RLE data must hold a byte per 128 pixels. Pixels an RLE file skips get
// palette colour 0.
Result<DecodedImage> decode_bmp(std::span<const uint8_t> data, const DecodeShare& share = {});

}  // namespace vorn
