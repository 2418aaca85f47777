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

constexpr uint32_t kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes, no compression field
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;

// What stb_image would misread. It reads past the end of a file as zeros, so a file shorter
// than its header's rows is refused as truncated instead of yielding a half-black picture; and
// it reads the compression field as a signed number, so a value with the top bit set slips
// past its own check of the kinds it does not support and decodes as garbage.
Result<void> check_layout(std::span<const uint8_t> data) {
  if (data.size() < 26) return {};  // too short for stb_image itself, which reports it
  const bool core = le(data, 14, 4) == kCoreHeaderSize;
  if (!core && data.size() < 34) return {};
  const uint64_t bits = le(data, core ? 24 : 28, 2);
  // stb_image counts an OS/2 1.x palette from a wrong header size: the colours come out wrong
  // or the pixels are read from the wrong place.
  if (core && bits < 16) return make_error("BMP: OS/2 1.x palette images are not supported");
  const uint32_t compression = core ? 0 : le(data, 30, 4);
  if (compression == kRle8 || compression == kRle4) return {};  // runs have no fixed length
  if (compression > kBitfields) {
    return make_error(fmt::format("BMP: unsupported compression {}", compression));
  }
  const uint64_t offset = le(data, 10, 4);
  const auto width =
      core ? int64_t{le(data, 18, 2)} : int64_t{static_cast<int32_t>(le(data, 18, 4))};
  const auto height =
      core ? int64_t{le(data, 20, 2)} : int64_t{static_cast<int32_t>(le(data, 22, 4))};
  const uint64_t stride = (static_cast<uint64_t>(std::abs(width)) * bits + 31) / 32 * 4;
  if (offset + stride * static_cast<uint64_t>(std::abs(height)) > data.size()) {
    return make_error("BMP: the file is truncated");
  }
  return {};
}

}  // namespace

Result<DecodedImage> decode_bmp(std::span<const uint8_t> data, DecodeBudget& budget) {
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
  if (auto layout = check_layout(data); !layout) return std::move(layout).take_error();
  // stb_image's buffer and the image it is copied into.
  DecodeReservation memory =
      budget.reserve(uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                     static_cast<uint32_t>(channels) * 2);
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(bytes, length, &width, &height, &channels, 0));
  if (!pixels) return make_error(fmt::format("BMP: {}", stbi_failure_reason()));
  auto image = make_image(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                          static_cast<uint8_t>(channels), 8);
  if (!image) return make_error(fmt::format("BMP: {}", image.error()));
  std::copy_n(pixels.get(), image->samples8.size(), image->samples8.data());
  return DecodedImage{std::move(image).value(), static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height), 1, std::move(memory)};
}

}  // namespace vorn
