// TIFF decoding with libtiff's RGBA interface: the first directory, any photometric
// interpretation libtiff can render (grey, palette, RGB, CMYK, YCbCr, any depth).
#pragma once

#include <cstdint>
#include <span>

#include "image/decode_share.h"
#include "image/image.h"
#include "utils/result.h"

namespace vorn {

// 8-bit grey for single-sample grey files, else RGB, or RGBA when the file has an alpha
// sample (16-bit samples rounded to 8 bits), in stored pixel order with the EXIF orientation
// (exif_orientation.h) reported. Files whose strips or tiles hold too little data for the claimed
// size (bytes that several of them share counted once) are refused before anything image-sized is
// allocated, as are files whose first directory's fields claim more bytes than the file holds
// (libtiff copies every field's value). libtiff's messages go to the error text, never to the
// standard error stream.
Result<DecodedImage> decode_tiff(std::span<const uint8_t> data, const DecodeShare& share = {});

}  // namespace vorn
