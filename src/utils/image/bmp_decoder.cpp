#include "utils/image/bmp_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

// stb_image's reader compiled into this file alone: BMP only (so a file of another kind named
// .bmp is refused like every other decoder refuses it), no stdio, internal linkage.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

namespace vorn {
namespace {

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

uint32_t le(std::span<const uint8_t> data, std::size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | data[at + static_cast<std::size_t>(i)];
  return v;
}

// stb_image reads past the end of an uncompressed BMP as zeros; a file shorter than its
// header's rows is truncated and refused instead of yielding a half-black picture.
bool truncated(std::span<const uint8_t> data) {
  if (data.size() < 34) return false;  // too short for stb_image itself, which reports it
  const uint32_t compression = le(data, 30, 4);
  if (compression != 0 && compression != 3) return false;  // RLE runs have no fixed length
  const uint64_t offset = le(data, 10, 4);
  const auto width = static_cast<int32_t>(le(data, 18, 4));
  const auto height = static_cast<int32_t>(le(data, 22, 4));
  const uint64_t bits = le(data, 28, 2);
  const uint64_t stride = (std::abs(int64_t{width}) * bits + 31) / 32 * 4;
  return offset + stride * static_cast<uint64_t>(std::abs(int64_t{height})) > data.size();
}

}  // namespace

Result<DecodedImage> decode_bmp(std::span<const uint8_t> data) {
  if (data.size() > INT_MAX) return make_error("BMP: file too large");
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
    return make_error(fmt::format("BMP: {}", stbi_failure_reason()));
  }
  if (auto size = check_image_size(static_cast<uint64_t>(std::max(width, 0)),
                                   static_cast<uint64_t>(std::max(height, 0)));
      !size) {
    return make_error(fmt::format("BMP: {}", size.error()));
  }
  if (truncated(data)) return make_error("BMP: the file is truncated");
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(bytes, length, &width, &height, &channels, 0));
  if (!pixels) return make_error(fmt::format("BMP: {}", stbi_failure_reason()));
  auto image = make_image(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                          static_cast<uint8_t>(channels), 8);
  if (!image) return make_error(fmt::format("BMP: {}", image.error()));
  std::copy_n(pixels.get(), image->samples8.size(), image->samples8.data());
  return DecodedImage{std::move(image).value(), static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height)};
}

}  // namespace vorn
