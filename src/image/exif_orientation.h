// The EXIF orientation of an image: how its stored pixels must be turned to show what the
// person saw. Read from the EXIF block a container carries (JPEG APP1, PNG eXIf, WebP EXIF),
// found by the same walk the lens reader takes (exif_containers.h); TIFF files keep the same
// tag in their own first directory.
#pragma once

#include <cstdint>
#include <span>

#include "image/exif_containers.h"

namespace vorn {

// EXIF values 1..8: 1 as stored, 2 mirrored left-right, 3 turned 180 degrees, 4 mirrored
// top-bottom, 5 transposed (mirrored about the top-left to bottom-right diagonal), 6 to be
// turned 90 degrees clockwise, 7 transversed, 8 to be turned 90 degrees counter-clockwise.
inline constexpr uint8_t kOrientationNormal = 1;

// The Orientation tag (0x0112) of the first directory of the EXIF block of `file`, a whole
// file of `container`. The tag's first value is taken from any integer type (BYTE, SHORT, LONG
// and their signed forms) or a whole-numbered RATIONAL or SRATIONAL. kOrientationNormal when
// the file has no block, the block is damaged, or the tag is missing, of another type or out
// of 1..8.
uint8_t exif_orientation(ExifContainer container, std::span<const uint8_t> file);

}  // namespace vorn
