/*
 * Takes the orientation number from the shared container walk and reduces it to a plain 1..8, with
 * kOrientationNormal for everything else.
 */
#include "image/exif_orientation.h"

#include "image/decode_clock.h"
#include "image/exif_fields.h"

namespace vorn {

uint8_t exif_orientation(ExifContainer container, std::span<const uint8_t> file) {
  SpanSource source(file);
  DecodeClock clock(file.size());
  const std::optional<ExifNumber> value = read_container_exif(container, source, clock).orientation;
  // Zero is tested first because % would divide by it. 12/2 passes as 6; 13/2 is refused.
  if (!value || value->denominator == 0 || value->numerator % value->denominator != 0) {
    return kOrientationNormal;
  }
  // Out of 1..8 the value says nothing that can be trusted.
  const int64_t whole = value->numerator / value->denominator;
  return whole >= 1 && whole <= 8 ? static_cast<uint8_t>(whole) : kOrientationNormal;
}

}  // namespace vorn
