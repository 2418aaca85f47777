// PNG decoding with libpng. libpng reports errors by longjmp; that jump lands in this module
// and becomes an error text, never an abort.
#pragma once

#include <cstdint>
#include <span>

#include "utils/image/image.h"
#include "utils/result.h"

namespace vorn {

// Grey, grey+alpha, RGB or RGBA in the file's own depth: 16-bit files stay 16-bit, palettes
// and low-depth grey are expanded to 8 bits, a transparency chunk becomes an alpha channel.
// Interlaced files decode; a file truncated before the end of its image data fails, and so
// does one far too small for its claimed size. An eXIf chunk's orientation is reported.
Result<DecodedImage> decode_png(std::span<const uint8_t> data,
                                DecodeBudget& budget = process_decode_budget());

}  // namespace vorn
