// libFuzzer target: the EXIF lens reader over arbitrary file bytes, through every container
// walker it has (TIFF, JPEG, PNG, WebP, HEIF) and its directory reader. It must never crash,
// hang or leak, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/exif_lens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vorn::read_exif_lens(std::span<const uint8_t>(data, size));
  return 0;
}
