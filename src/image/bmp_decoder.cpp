#include "image/bmp_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <vector>

#include "image/decode_clock.h"
#include "image/exif_orientation.h"

// Our own reader rather than stb_image's: that one refuses top-down files and the 56-byte
// header with bit fields, and misreads OS/2 1.x palettes, all of which real files carry.

namespace vorn {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kOs2HeaderSize = 64;   // OS/2 2.x: compression 3 and 4 mean other things
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;
constexpr uint32_t kAlphaBitfields = 6;
// Runs of RLE data have no fixed length; at best a run of 255 pixels takes two bytes. The
// escapes that skip pixels could do better, but encoders leave them to sparse icons.
constexpr uint64_t kRlePixelsPerByte = 128;

uint32_t le(std::span<const uint8_t> data, std::size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | data[at + static_cast<std::size_t>(i)];
  return v;
}

Error bmp_error(std::string_view text) { return make_error(fmt::format("BMP: {}", text)); }
Error overrun_error() { return bmp_error(DecodeClock::kOverrunText); }

struct Colour {
  uint8_t r = 0, g = 0, b = 0;
};

// One channel's bits in a pixel value and how to widen them to 8 bits.
struct Mask {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;  // the channel's largest value; 0 when the mask is empty

  static Mask of(uint32_t mask) {
    if (mask == 0) return {};
    const int shift = std::countr_zero(mask);
    return {mask, shift, mask >> shift};
  }
  uint8_t get(uint32_t pixel, uint8_t absent) const {
    if (max == 0) return absent;
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Header {
  uint32_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;  // negative: rows stored top-down
  uint32_t bits = 0;
  uint32_t compression = kRgb;
  uint32_t colours_used = 0;
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  bool has_masks = false;
  std::size_t palette_at = 0;
  std::size_t palette_entry = 4;
};

Result<Header> read_header(std::span<const uint8_t> data) {
  if (data.size() < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') {
    return bmp_error("not a BMP file");
  }
  Header h;
  h.header_size = le(data, 14, 4);
  const std::size_t info = kFileHeaderSize;
  if (h.header_size < kCoreHeaderSize || h.header_size > data.size() - info) {
    return bmp_error(fmt::format("unknown or cut header of {} bytes", h.header_size));
  }
  if (h.header_size == kCoreHeaderSize) {
    h.width = le(data, info + 4, 2);
    h.height = le(data, info + 6, 2);
    h.bits = le(data, info + 10, 2);
    h.palette_entry = 3;
  } else {
    if (h.header_size < 16) {
      return bmp_error(fmt::format("unknown header of {} bytes", h.header_size));
    }
    h.width = static_cast<int32_t>(le(data, info + 4, 4));
    h.height = static_cast<int32_t>(le(data, info + 8, 4));
    h.bits = le(data, info + 14, 2);
    if (h.header_size >= 20) h.compression = le(data, info + 16, 4);
    if (h.header_size >= 36) h.colours_used = le(data, info + 32, 4);
  }
  h.palette_at = info + h.header_size;
  if (h.header_size == kOs2HeaderSize && (h.compression == 3 || h.compression == 4)) {
    return bmp_error("OS/2 Huffman and RLE24 compression are not supported");
  }
  if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
    const std::size_t count = h.compression == kAlphaBitfields ? 4 : 3;
    // A 40-byte header is followed by its masks; longer ones hold them inside.
    const std::size_t at = info + 40;
    const std::size_t in_header = h.header_size >= 56 ? 4 : h.header_size >= 52 ? 3 : 0;
    const std::size_t present = std::max(in_header, count);
    if (at + present * 4 > data.size()) return bmp_error("the file is truncated");
    for (std::size_t i = 0; i < present; ++i) h.masks[i] = le(data, at + i * 4, 4);
    if (in_header < count) h.palette_at = at + count * 4;
    h.has_masks = true;
  } else if (h.compression != kRgb && h.compression != kRle8 && h.compression != kRle4) {
    return bmp_error(fmt::format("unsupported compression {}", h.compression));
  }
  if (h.height == std::numeric_limits<int32_t>::min()) return bmp_error("invalid height");
  return h;
}

bool valid_bits(const Header& h) {
  switch (h.compression) {
    case kRle8:
      return h.bits == 8;
    case kRle4:
      return h.bits == 4;
    case kBitfields:
    case kAlphaBitfields:
      return h.bits == 16 || h.bits == 32;
    default:
      return h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8 || h.bits == 16 ||
             h.bits == 24 || h.bits == 32;
  }
}

// The palette: colours_used entries (all 2^bits when 0), no more than lie before the pixels.
std::vector<Colour> read_palette(std::span<const uint8_t> data, const Header& h,
                                 std::size_t pixels_at) {
  std::vector<Colour> palette;
  if (h.bits > 8) return palette;
  std::size_t count = std::size_t{1} << h.bits;
  if (h.colours_used != 0 && h.colours_used < count) count = h.colours_used;
  const std::size_t end = std::min(pixels_at, data.size());
  if (end <= h.palette_at) return palette;
  count = std::min(count, (end - h.palette_at) / h.palette_entry);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = h.palette_at + i * h.palette_entry;
    palette.push_back({data[at + 2], data[at + 1], data[at]});
  }
  return palette;
}

// The palette index of every pixel of RLE8 or RLE4 data, rows bottom-up as stored; pixels the
// data skips or never reaches keep index 0.
Result<std::vector<uint8_t>> expand_rle(std::span<const uint8_t> data, std::size_t at,
                                        uint32_t width, uint32_t height, bool four_bit) {
  std::vector<uint8_t> indices;
  try {
    indices.resize(std::size_t{width} * height);
  } catch (const std::bad_alloc&) {
    return bmp_error("out of memory");
  }
  std::size_t x = 0;
  std::size_t y = 0;
  auto put = [&](uint8_t index) {
    if (x < width && y < height) indices[y * width + x] = index;
    ++x;
  };
  while (at + 2 <= data.size() && y < height) {
    const uint8_t count = data[at];
    const uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {  // a run: one index (RLE8) or two alternating ones (RLE4)
      for (int i = 0; i < count; ++i) {
        put(four_bit ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : value);
      }
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // move right and up
      if (at + 2 > data.size()) break;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // `value` indices as they are, padded to a whole 16-bit word
      const std::size_t bytes = four_bit ? (value + 1u) / 2 : value;
      if (at + bytes > data.size()) return bmp_error("the file is truncated");
      for (int i = 0; i < value; ++i) {
        const uint8_t b = data[at + static_cast<std::size_t>(four_bit ? i / 2 : i)];
        put(four_bit ? static_cast<uint8_t>(i % 2 == 0 ? b >> 4 : b & 15) : b);
      }
      at += (bytes + 1) & ~std::size_t{1};
    }
  }
  return indices;
}

// The masks of an uncompressed file without bit fields: 5-5-5 for 16 bits, BGR(A) bytes
// otherwise.
std::array<uint32_t, 4> default_masks(uint32_t bits) {
  if (bits == 16) return {0x7c00, 0x03e0, 0x001f, 0};
  return {0x00ff0000, 0x0000ff00, 0x000000ff, bits == 32 ? 0xff000000u : 0};
}

struct Layout {
  const Header& h;
  uint32_t width;
  uint32_t height;
  bool top_down;
};

// Decodes rows of 16, 24 or 32 bits into RGB or RGBA.
Result<void> read_direct(std::span<const uint8_t> data, std::size_t pixels_at, const Layout& l,
                         const std::array<uint32_t, 4>& masks, DecodeClock& clock,
                         Image& out) {
  const std::array<Mask, 4> m = {Mask::of(masks[0]), Mask::of(masks[1]), Mask::of(masks[2]),
                                 Mask::of(masks[3])};
  const int bytes = static_cast<int>(l.h.bits / 8);
  const std::size_t stride = (std::size_t{l.width} * l.h.bits + 31) / 32 * 4;
  for (uint32_t row = 0; row < l.height; ++row) {
    if (clock.overrun(l.width)) return overrun_error();
    const std::size_t from = pixels_at + row * stride;
    const uint32_t y = l.top_down ? row : l.height - 1 - row;
    uint8_t* p = out.samples8.data() + std::size_t{y} * out.samples_per_row();
    for (uint32_t x = 0; x < l.width; ++x) {
      const uint32_t pixel = le(data, from + std::size_t{x} * bytes, bytes);
      *p++ = m[0].get(pixel, 0);
      *p++ = m[1].get(pixel, 0);
      *p++ = m[2].get(pixel, 0);
      if (out.channels == 4) *p++ = m[3].get(pixel, 255);
    }
  }
  return {};
}

// Whether any fourth byte of `pixels` 32-bit pixels is set. REQUIRES: they lie in `data`
// (rows of 32 bits need no padding).
bool any_alpha(std::span<const uint8_t> data, std::size_t pixels_at, uint64_t pixels) {
  for (uint64_t i = 0; i < pixels; ++i) {
    if (data[pixels_at + i * 4 + 3] != 0) return true;
  }
  return false;
}

// The palette index of pixel x of a row of 1, 2, 4 or 8 bits.
uint8_t index_at(std::span<const uint8_t> data, std::size_t row_at, uint32_t x, uint32_t bits) {
  const std::size_t bit = std::size_t{x} * bits;
  const uint8_t byte = data[row_at + bit / 8];
  return static_cast<uint8_t>((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
}

void paint(const std::vector<Colour>& palette, uint8_t index, uint8_t* p) {
  const Colour c = index < palette.size() ? palette[index] : Colour{};
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

}  // namespace

Result<DecodedImage> decode_bmp(std::span<const uint8_t> data, const DecodeShare& share) {
  DecodeClock clock(share.data_bytes_in(data.size()));
  auto header = read_header(data);
  if (!header) return std::move(header).take_error();
  const Header& h = *header;
  if (!valid_bits(h)) {
    return bmp_error(fmt::format("{} bits per pixel with compression {} is not supported", h.bits,
                                 h.compression));
  }
  const bool top_down = h.height < 0;
  if (top_down && (h.compression == kRle8 || h.compression == kRle4)) {
    return bmp_error("top-down files cannot be run-length coded");
  }
  const uint64_t width = h.width < 0 ? 0 : static_cast<uint64_t>(h.width);
  const uint64_t height = static_cast<uint64_t>(top_down ? -h.height : h.height);
  if (auto size = check_image_size(width, height); !size) return bmp_error(size.error());
  const std::size_t pixels_at = le(data, 10, 4);
  if (pixels_at >= data.size()) return bmp_error("the file is truncated");
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  if (rle) {
    if (auto covered = check_data_covers(width, height, data.size() - pixels_at, kRlePixelsPerByte);
        !covered) {
      return bmp_error(covered.error());
    }
  } else {
    // Uncompressed rows have a fixed length: all of them must lie in the file.
    const uint64_t stride = (width * h.bits + 31) / 32 * 4;
    if (stride * height > data.size() - pixels_at) return bmp_error("the file is truncated");
  }

  std::array<uint32_t, 4> masks = h.has_masks ? h.masks : default_masks(h.bits);
  // Plain 32-bit files often leave the fourth byte 0 for "unused": all clear means opaque.
  if (!h.has_masks && h.bits == 32 && !any_alpha(data, pixels_at, width * height)) masks[3] = 0;
  const bool alpha = h.bits > 8 && masks[3] != 0;
  const auto w = static_cast<uint32_t>(width);
  const auto ht = static_cast<uint32_t>(height);
  const Layout layout{h, w, ht, top_down};
  const uint64_t bytes =
      width * height * (alpha ? 4 : 3) + (rle ? width * height : 0) + data.size();
  auto memory = share.reserve(bytes, {w, ht}, alpha ? 4 : 3, data.size());
  if (!memory) return bmp_error(memory.error());
  auto image = make_image(w, ht, alpha ? 4 : 3, 8);
  if (!image) return bmp_error(image.error());
  if (h.bits > 8) {
    if (auto read = read_direct(data, pixels_at, layout, masks, clock, *image); !read) {
      return std::move(read).take_error();
    }
  } else {
    const std::vector<Colour> palette = read_palette(data, h, pixels_at);
    std::vector<uint8_t> indices;
    if (rle) {
      auto expanded = expand_rle(data, pixels_at, w, ht, h.compression == kRle4);
      if (!expanded) return std::move(expanded).take_error();
      indices = std::move(expanded).value();
    }
    const std::size_t stride = (std::size_t{w} * h.bits + 31) / 32 * 4;
    for (uint32_t row = 0; row < ht; ++row) {
      if (clock.overrun(w)) return overrun_error();
      const uint32_t y = top_down ? row : ht - 1 - row;
      uint8_t* p = image->samples8.data() + std::size_t{y} * image->samples_per_row();
      for (uint32_t x = 0; x < w; ++x, p += 3) {
        const uint8_t index = rle ? indices[std::size_t{row} * w + x]
                                  : index_at(data, pixels_at + row * stride, x, h.bits);
        paint(palette, index, p);
      }
    }
  }
  return DecodedImage{std::move(image).value(), w, ht, kOrientationNormal,
                      std::move(memory).value()};
}

}  // namespace vorn
