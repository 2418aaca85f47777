// JPEG decoding (libjpeg, with DCT-domain scaling for callers that only need a small image)
// and JPEG encoding (TurboJPEG). Neither ever ends the process: libjpeg's exiting error
// handler is replaced by one that returns the error's text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/decode_share.h"
#include "image/image.h"
#include "image/image_resize.h"
#include "utils/result.h"

namespace vorn {

// Decodes a JPEG held in memory into 8-bit grey or RGB (CMYK and YCCK files are converted
// to RGB). With the share's `box` set, the decoder picks the smallest DCT scale (1/8 to 8/8) whose
// output still covers fit_inside(full size, box), so the caller's reduction to that size reads
// far fewer pixels; with its `fit` kExact the output covers the box itself on both sides, for
// callers that stretch the image to the box. The box is the displayed picture's: with an
// Exif orientation that turns the image by 90 degrees it is applied to the stored pixels
// turned. The pixels stay in stored order, the orientation reported. A file that ends before
// its image data does (truncated) fails, and so does one far too small for its claimed size
// or one of more than 64 scans.
Result<DecodedImage> decode_jpeg(std::span<const uint8_t> data, const DecodeShare& share = {});

// Encodes 8-bit grey or RGB as baseline JPEG at `quality` (1..100); alpha is dropped. 16-bit
// samples are refused.
Result<std::vector<uint8_t>> encode_jpeg(const Image& image, int quality);

}  // namespace vorn
