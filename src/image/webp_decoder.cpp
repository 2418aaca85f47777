#include "image/webp_decoder.h"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include "image/exif_orientation.h"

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

// The most pixels one byte of the image chunk can give. Lossy coding spends at least a bit on
// each 16x16 macroblock's modes (one bit per four is assumed); lossless coding of a flat image
// can approach nothing per pixel, so its bound is only generous.
constexpr uint64_t kLossyPixelsPerByte = 8192;
constexpr uint64_t kLosslessPixelsPerByte = uint64_t{1} << 17;

uint32_t le32(std::span<const uint8_t> data, std::size_t at) {
  return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
         uint32_t{data[at + 3]} << 24;
}

bool is_fourcc(std::span<const uint8_t> data, std::size_t at, const char* code) {
  return std::memcmp(data.data() + at, code, 4) == 0;
}

struct Chunks {
  std::span<const uint8_t> image;  // the VP8 or VP8L chunk's payload
  bool lossless = false;
};

// The chunks of a RIFF container that size the decode. A bare bitstream (no RIFF header) is
// the image chunk itself. Fails when the image chunk claims more bytes than the file has: its
// size is what the canvas is checked against.
Result<Chunks> find_chunks(std::span<const uint8_t> data, bool lossless_stream) {
  if (data.size() < 12 || !is_fourcc(data, 0, "RIFF") || !is_fourcc(data, 8, "WEBP")) {
    return Chunks{data, lossless_stream};
  }
  Chunks found;
  bool have_image = false;
  for (std::size_t at = 12; at + 8 <= data.size();) {
    const std::size_t length = le32(data, at + 4);
    const std::size_t payload = at + 8;
    const bool image = is_fourcc(data, at, "VP8 ") || is_fourcc(data, at, "VP8L");
    if (length > data.size() - payload) {
      if (image && !have_image) return make_error("WebP: truncated data");
      break;  // a cut trailing chunk is no concern of the pixels
    }
    if (image && !have_image) {
      found.image = data.subspan(payload, length);
      found.lossless = is_fourcc(data, at, "VP8L");
      have_image = true;
    }
    at = payload + length + (length & 1);
  }
  if (!have_image) return make_error("WebP: the file holds no image data");
  return found;
}

}  // namespace

Result<DecodedImage> decode_webp(std::span<const uint8_t> data, const DecodeShare& share) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return make_error(fmt::format("WebP: {}", status_text(status)));
  if (features.has_animation) return make_error("WebP: animated images are not supported");
  const auto width = static_cast<uint32_t>(features.width);
  const auto height = static_cast<uint32_t>(features.height);
  if (auto size = check_image_size(width, height); !size) {
    return make_error(fmt::format("WebP: {}", size.error()));
  }
  auto chunks = find_chunks(data, features.format == 2);
  if (!chunks) return std::move(chunks).take_error();
  if (auto covered =
          check_data_covers(width, height, chunks->image.size(),
                            chunks->lossless ? kLosslessPixelsPerByte : kLossyPixelsPerByte);
      !covered) {
    return make_error(fmt::format("WebP: {}", covered.error()));
  }
  const uint8_t channels = features.has_alpha ? 4 : 3;
  const uint64_t pixels = uint64_t{width} * height;
  // libwebp keeps a whole ARGB copy while decoding lossless data, and an alpha plane for lossy
  // data with alpha.
  const uint64_t working = chunks->lossless ? pixels * 4 : features.has_alpha ? pixels : 0;
  const uint64_t bytes = pixels * channels + working + data.size();
  auto memory = share.reserve(bytes, {width, height}, channels, data.size());
  if (!memory) return make_error(fmt::format("WebP: {}", memory.error()));
  auto image = make_image(width, height, channels, 8);
  if (!image) return make_error(fmt::format("WebP: {}", image.error()));
  uint8_t* out = image->samples8.data();
  const std::size_t size = image->samples8.size();
  const int stride = static_cast<int>(image->samples_per_row());
  const uint8_t* decoded =
      features.has_alpha ? WebPDecodeRGBAInto(data.data(), data.size(), out, size, stride)
                         : WebPDecodeRGBInto(data.data(), data.size(), out, size, stride);
  if (decoded == nullptr) return make_error("WebP: invalid, damaged or truncated data");
  return DecodedImage{std::move(image).value(), width, height,
                      exif_orientation(ExifContainer::kWebp, data), std::move(memory).value()};
}

}  // namespace vorn
