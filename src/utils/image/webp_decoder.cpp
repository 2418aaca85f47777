/*
 * Decodes a still WebP image to 8-bit RGB, or RGBA when the file has alpha. The header is read
 * first to refuse animations and size the image, and libwebp then writes straight into that
 * image's buffer.
 */
#include "utils/image/webp_decoder.h"

#include <fmt/format.h>
#include <webp/decode.h>

namespace vorn {
namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid or damaged data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated data";
    default:
      return "cannot decode";
  }
}

}  // namespace

Result<DecodedImage> decode_webp(std::span<const uint8_t> data) {
  WebPBitstreamFeatures features;
  // This looks at the headers only, so damage or truncation in the pixel data shows up later, in
  // the decode call.
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return make_error(fmt::format("WebP: {}", status_text(status)));
  if (features.has_animation) return make_error("WebP: animated images are not supported");
  const auto width = static_cast<uint32_t>(features.width);
  const auto height = static_cast<uint32_t>(features.height);
  auto image = make_image(width, height, features.has_alpha ? 4 : 3, 8);
  if (!image) return make_error(fmt::format("WebP: {}", image.error()));
  uint8_t* out = image->samples8.data();
  const std::size_t size = image->samples8.size();
  // The stride is in bytes, which equals samples at 8 bits: 100 pixels take 300 for RGB and 400
  // for RGBA. The channel count chosen above must match the decode function chosen below.
  const int stride = static_cast<int>(image->samples_per_row());
  const uint8_t* decoded =
      features.has_alpha ? WebPDecodeRGBAInto(data.data(), data.size(), out, size, stride)
                         : WebPDecodeRGBInto(data.data(), data.size(), out, size, stride);
  // These functions report failure only as null, without a status code, so one text covers all
  // causes.
  if (decoded == nullptr) return make_error("WebP: invalid, damaged or truncated data");
  return DecodedImage{std::move(image).value(), width, height};
}

}  // namespace vorn
