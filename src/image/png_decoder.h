// PNG decoding with libpng. libpng reports errors by longjmp; that jump lands in this module
// and becomes an error text, never an abort.
#pragma once

#include <cstdint>
#include <span>

#include "image/decode_share.h"
#include "image/image.h"
#include "utils/result.h"

namespace vorn {

// Grey, grey+alpha, RGB or RGBA of 8 bits: 16-bit samples are rounded to 8 bits, palettes and
// low-depth grey are expanded to 8 bits, a transparency chunk becomes an alpha channel.
// Interlaced files decode; a file truncated before the end of its image data fails, and so
// does one too small for its claimed size (deflate expands at most 1032 times), one whose
// decode would hold more than check_decode_memory allows, or one that outruns its DecodeClock.
// Chunks other than the header, palette, transparency and image data are skipped unread. The
// EXIF orientation (exif_orientation.h) is reported.
Result<DecodedImage> decode_png(std::span<const uint8_t> data, const DecodeShare& share = {});

}  // namespace vorn
