// WebP decoding with libwebp: still images, lossy or lossless, with or without alpha.
#pragma once

#include <cstdint>
#include <span>

#include "utils/image/image.h"
#include "utils/result.h"

namespace vorn {

// RGB, or RGBA when the file has alpha. Animated files are refused.
Result<DecodedImage> decode_webp(std::span<const uint8_t> data);

}  // namespace vorn
