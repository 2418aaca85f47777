// A decoded still image in memory and the conversions every image user needs: to 8-bit RGB
// (the image encoder's input) and to 8-bit grey (the exposure analysis).
//
// Samples are either 8-bit or 16-bit (host byte order); an image has 1 (grey), 2 (grey and
// alpha), 3 (RGB) or 4 (RGBA) channels, rows packed without padding. Alpha is straight (colour
// samples are not multiplied by it); 0 is fully transparent. Every allocation goes
// through make_image, which refuses sizes above the decode limits (decode_limits.h) instead of
// throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/decode_budget.h"
#include "image/decode_limits.h"
#include "utils/result.h"

namespace vorn {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;             // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  uint8_t bit_depth = 8;            // 8 or 16
  std::vector<uint8_t> samples8;    // the samples when bit_depth is 8
  std::vector<uint16_t> samples16;  // the samples when bit_depth is 16

  std::size_t samples_per_row() const { return std::size_t{width} * channels; }
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// A decoder's result: the image and the size of the full image in the file, which differs
// from the image's own size when the decoder could reduce while decoding (JPEG). Both are in
// the file's stored pixel order; `orientation` (EXIF 1..8, see exif_orientation.h) says how to
// turn them for display. `memory` is the decode budget's share the image was decoded under,
// held as long as the image lives.
struct DecodedImage {
  Image image;
  uint32_t full_width = 0;
  uint32_t full_height = 0;
  uint8_t orientation = 1;
  DecodeReservation memory;
};

// A zero-filled image of this layout, or an error when it breaks check_image_size or memory
// runs out. REQUIRES: channels in 1..4, bit_depth 8 or 16.
Result<Image> make_image(uint32_t width, uint32_t height, uint8_t channels, uint8_t bit_depth);

// The image turned as EXIF `orientation` (1..8) says, so that it shows what the person saw:
// orientations 5 to 8 swap width and height. Values outside 1..8 give a copy.
Result<Image> orient_image(const Image& image, uint8_t orientation);

// The image laid over an opaque background of grey level `background` (0..255, scaled to 16
// bits for 16-bit samples): each colour sample becomes (c * a + background * (max - a)) / max,
// rounded, and the alpha channel goes. Grey with alpha gives grey, RGBA gives RGB, in the same
// bit depth; an image without alpha is returned as it is. Done in the image's own buffer,
// which keeps its size: a decode's share holds no second copy for it.
Result<Image> composite_on_background(Image image, uint8_t background);

// 8-bit RGB: grey is replicated, alpha dropped, 16-bit samples rounded to 8 bits.
Result<Image> to_rgb8(const Image& image);

// 8-bit grey. Colour uses the Rec. 709 weights in integers, (2126 R + 7152 G + 722 B) / 10000
// truncated; alpha is ignored; grey keeps its values; 16-bit samples are first rounded to 8.
Result<Image> to_grey8(const Image& image);

}  // namespace vorn
