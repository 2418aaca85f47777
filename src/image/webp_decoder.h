// WebP decoding with libwebp: still images, lossy or lossless, with or without alpha.
#pragma once

#include <cstdint>
#include <span>

#include "image/decode_share.h"
#include "image/image.h"
#include "utils/result.h"

namespace vorn {

// RGB, or RGBA when the file has alpha, with the EXIF orientation (exif_orientation.h) reported.
// Animated files are refused, and so are files whose image data is too small for the canvas they
// claim, before anything image-sized is allocated.
Result<DecodedImage> decode_webp(std::span<const uint8_t> data, const DecodeShare& share = {});

}  // namespace vorn
