// GIF decoding: the first frame only, placed on the file's logical screen.
#pragma once

#include <cstdint>
#include <span>

#include "image/decode_share.h"
#include "image/image.h"
#include "utils/result.h"

namespace vorn {

// RGBA: the first frame's pixels at its offset on the logical screen (clipped by it),
// transparent elsewhere, where the frame's transparent colour index or an index beyond its
// colour table is used, and where the image data ends before the frame is full. A screen
// smaller than the frame itself is taken to be the frame's extent. Later frames are never
// read. LZW minimum code sizes 1 to 11 are read. A screen far larger than the file's data
// could paint is refused before it is allocated; a file that ends inside the frame's data
// fails as truncated.
Result<DecodedImage> decode_gif(std::span<const uint8_t> data, const DecodeShare& share = {});

}  // namespace vorn
