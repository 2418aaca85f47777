// libFuzzer target: the PNG decoder over arbitrary bytes. It must never crash, hang, leak or
// allocate past the decode limits, whatever the bytes; an error text is a fine answer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/png_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vorn::decode_png(std::span<const uint8_t>(data, size));
  return 0;
}
