// GIF decoding with giflib: the first frame only, placed on the file's logical screen.
#pragma once

#include <cstdint>
#include <span>

#include "utils/image/image.h"
#include "utils/result.h"

namespace vorn {

// RGBA: the first frame's pixels at its offset on the logical screen, transparent elsewhere
// and where the frame's transparent colour index is used. Later frames are never read.
// A screen far larger than the file's data could paint is refused before it is allocated.
Result<DecodedImage> decode_gif(std::span<const uint8_t> data,
                                DecodeBudget& budget = process_decode_budget());

}  // namespace vorn
