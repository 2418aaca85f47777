/*
 * Builds 5 by 3 pixel BMP files in memory from a short description of each, decodes them and
 * compares every pixel. make_bmp lays out headers, masks, palette and rows, while expected() works
 * out the result from the same palette and mask helpers, so a change to a helper moves both sides
 * together. The refusal test takes files from make_bmp and patches single bytes at fixed offsets,
 * which therefore depend on the layout written there.
 */
#include "image/bmp_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first, as BMP stores its numbers: 2835 (0x0b13) in 4 bytes becomes 13 0b 00
// 00. size may be at most 4, the width of value.
void put(Bytes& out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

constexpr uint32_t kWidth = 5;  // odd, so rows of every depth need padding
constexpr uint32_t kHeight = 3;

// The picture every file holds: pixel (x, y) of the top row first.
struct Rgba {
  uint8_t r, g, b, a;
};
Rgba colour_at(uint32_t x, uint32_t y) {
  // Alpha passes 255 in the last column and wraps: pixel (4, 2) gives 240 + 40 = 280, stored as
  // 24. The other channels stay in range.
  return {static_cast<uint8_t>(40 * x + 8), static_cast<uint8_t>(80 * y + 16),
          static_cast<uint8_t>(200 - 30 * x - 10 * y), static_cast<uint8_t>(60 * x + 20 * y)};
}

// The test cases fill this by position, so a new field belongs at the end.
struct BmpCase {
  std::string name;
  uint32_t header_size;
  uint16_t bits;
  uint32_t compression = 0;         // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 with alpha
  std::array<uint32_t, 4> masks{};  // for bit fields: red, green, blue, alpha
  bool top_down = false;
  bool alpha_byte = false;  // plain 32 bits: the fourth byte carries alpha
};

uint32_t palette_size(const BmpCase& c) { return c.bits <= 8 ? 1u << c.bits : 0; }

// The colour of palette entry i: distinct for every entry.
Rgba palette_colour(uint32_t i) {
  // 17 is odd, so 17 * i modulo 256 differs for all 256 entries and red alone tells them apart.
  return {static_cast<uint8_t>(17 * i), static_cast<uint8_t>(255 - 9 * i),
          static_cast<uint8_t>(101 + 3 * i), 255};
}
// Counts pixels row by row and wraps at the palette size: with 2 bits, pixel (4, 2) is 14 % 4 = 2.
// Only for depths up to 8, since the size is 0 above that and the remainder would divide by zero.
uint32_t index_at(const BmpCase& c, uint32_t x, uint32_t y) {
  return (x + kWidth * y) % palette_size(c);
}

// Rounds an 8-bit value to the width of the mask and moves it into place. Red 168 under 0xf800
// becomes (168 * 31 + 127) / 255 = 20, shifted left by 11.
uint32_t scale_to(uint8_t v, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  return ((v * max + 127) / 255) << shift;
}
// The way back, rounded to nearest: 20 of 31 gives (20 * 255 + 15) / 31 = 165, not the 168 that
// went in. A channel without a mask takes the value of absent.
uint8_t scale_from(uint32_t pixel, uint32_t mask, uint8_t absent) {
  if (mask == 0) return absent;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  return static_cast<uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

std::array<uint32_t, 4> masks_of(const BmpCase& c) {
  if (c.compression == 3 || c.compression == 6) return c.masks;
  if (c.bits == 16) return {0x7c00, 0x03e0, 0x001f, 0};
  return {0xff0000, 0xff00, 0xff, c.alpha_byte ? 0xff000000u : 0};
}

uint32_t direct_pixel(const BmpCase& c, uint32_t x, uint32_t y) {
  const Rgba p = colour_at(x, y);
  const auto m = masks_of(c);
  return scale_to(p.r, m[0]) | scale_to(p.g, m[1]) | scale_to(p.b, m[2]) | scale_to(p.a, m[3]);
}

// What the decoder must give for pixel (x, y): RGB or RGBA.
Rgba expected(const BmpCase& c, uint32_t x, uint32_t y) {
  if (c.bits <= 8) return palette_colour(index_at(c, x, y));
  // Goes through the packed pixel instead of colour_at, so that the loss from narrow masks is part
  // of the expected value.
  const uint32_t pixel = direct_pixel(c, x, y);
  const auto m = masks_of(c);
  return {scale_from(pixel, m[0], 0), scale_from(pixel, m[1], 0), scale_from(pixel, m[2], 0),
          scale_from(pixel, m[3], 255)};
}

Bytes uncompressed_row(const BmpCase& c, uint32_t y) {
  Bytes row;
  if (c.bits <= 8) {
    uint32_t acc = 0;
    int used = 0;
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The leftmost pixel ends up in the highest bits: with 4 bits the top row is 01 23 40.
      acc = (acc << c.bits) | index_at(c, x, y);
      used += c.bits;
      if (used == 8) {
        row.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        used = 0;
      }
    }
    // Left-aligns what remains: five 1-bit pixels 01010 become 0x50.
    if (used > 0) row.push_back(static_cast<uint8_t>(acc << (8 - used)));
  } else {
    for (uint32_t x = 0; x < kWidth; ++x) put(row, direct_pixel(c, x, y), c.bits / 8);
  }
  // Rows end on a 4-byte boundary: 15 bytes at 24 bits grow to 16, while 20 bytes at 32 bits stay
  // as they are.
  row.resize((row.size() + 3) / 4 * 4, 0);
  return row;
}

// Run-length data: each row as one run of its first pixel's index (a pair for RLE4) and the
// rest in absolute mode, then end of line; end of bitmap after the last.
Bytes rle_rows(const BmpCase& c) {
  Bytes out;
  const bool four = c.compression == 2;
  for (uint32_t stored = 0; stored < kHeight; ++stored) {
    // Bottom row first. For RLE4 that row, with indices 10 to 14, is 02 ab, 00 03 cd e0, 00 00.
    const uint32_t y = kHeight - 1 - stored;
    const uint32_t run = four ? 2 : 1;
    out.push_back(static_cast<uint8_t>(run));
    out.push_back(static_cast<uint8_t>(four ? index_at(c, 0, y) << 4 | index_at(c, 1, y)
                                            : index_at(c, 0, y)));
    const uint32_t rest = kWidth - run;  // 3 or 4: absolute mode needs at least 3
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(rest));
    Bytes literal;
    for (uint32_t x = run; x < kWidth; x += four ? 2 : 1) {
      const uint32_t hi = index_at(c, x, y);
      const uint32_t lo = four && x + 1 < kWidth ? index_at(c, x + 1, y) : 0;
      literal.push_back(static_cast<uint8_t>(four ? hi << 4 | lo : hi));
    }
    // Absolute data must fill whole 16-bit words. At width 5 it is 4 bytes for RLE8 and 2 for
    // RLE4, so this matters only if kWidth changes.
    if (literal.size() % 2 != 0) literal.push_back(0);
    out.insert(out.end(), literal.begin(), literal.end());
    out.push_back(0);
    out.push_back(stored + 1 == kHeight ? 1 : 0);
  }
  return out;
}

Bytes make_bmp(const BmpCase& c) {
  Bytes info;
  const bool core = c.header_size == 12;
  put(info, c.header_size, 4);
  if (core) {
    put(info, kWidth, 2);
    put(info, kHeight, 2);
    put(info, 1, 2);
    put(info, c.bits, 2);
  } else {
    put(info, kWidth, 4);
    // A negative height marks rows stored from the top: -3 is written as 0xfffffffd.
    put(info, c.top_down ? static_cast<uint32_t>(-static_cast<int32_t>(kHeight)) : kHeight, 4);
    put(info, 1, 2);
    put(info, c.bits, 2);
    if (c.header_size >= 40) {
      put(info, c.compression, 4);
      put(info, 0, 4);  // image size
      put(info, 2835, 4);
      put(info, 2835, 4);
      put(info, 0, 4);  // colours used: all
      put(info, 0, 4);
    }
    const bool fields = c.compression == 3 || c.compression == 6;
    // The masks lie inside headers of 52 bytes and more, with alpha from 56 on. The 64-byte OS/2
    // header is left out because it has other fields at this place.
    if (c.header_size >= 52 && c.header_size != 64) {
      for (int i = 0; i < (c.header_size >= 56 ? 4 : 3); ++i) put(info, fields ? c.masks[i] : 0, 4);
    }
    info.resize(c.header_size, 0);
    // A 40-byte header has no room for masks, so they follow it, ahead of the pixels and not
    // counted in the header size.
    if (c.header_size == 40 && fields) {
      for (int i = 0; i < (c.compression == 6 ? 4 : 3); ++i) put(info, c.masks[i], 4);
    }
  }
  for (uint32_t i = 0; i < palette_size(c); ++i) {
    const Rgba p = palette_colour(i);
    info.push_back(p.b);
    info.push_back(p.g);
    info.push_back(p.r);
    // Palette entries take three bytes after the 12-byte header and four after the others.
    if (!core) info.push_back(0);
  }
  Bytes pixels;
  if (c.compression == 1 || c.compression == 2) {
    pixels = rle_rows(c);
  } else {
    for (uint32_t stored = 0; stored < kHeight; ++stored) {
      const Bytes row = uncompressed_row(c, c.top_down ? stored : kHeight - 1 - stored);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  Bytes file = {'B', 'M'};
  put(file, static_cast<uint32_t>(14 + info.size() + pixels.size()), 4);
  put(file, 0, 4);
  // The pixels start after the 14-byte file header and everything in info: 54 for a plain 24-bit
  // file with a 40-byte header.
  put(file, static_cast<uint32_t>(14 + info.size()), 4);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

TEST(BmpDecoder, decodes_every_header_row_order_depth_and_bit_field_layout) {
  const std::array<uint32_t, 4> k565 = {0xf800, 0x07e0, 0x001f, 0};
  const std::array<uint32_t, 4> k4444 = {0x0f00, 0x00f0, 0x000f, 0xf000};
  const std::array<uint32_t, 4> kBgra = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  const std::array<uint32_t, 4> kRgbx = {0xff000000, 0x00ff0000, 0x0000ff00, 0};
  std::vector<BmpCase> cases = {
      {"core 1-bit", 12, 1},
      {"core 4-bit", 12, 4},
      {"core 8-bit", 12, 8},
      {"core 24-bit", 12, 24},
      {"info RLE8", 40, 8, 1},
      {"info RLE4", 40, 4, 2},
      // Plain 32 bits: a fourth byte that is 0 throughout means "unused" (the "info 32-bit"
      // cases below), one that is set anywhere carries alpha.
      {"info 32-bit with alpha in the fourth byte", 40, 32, 0, {}, false, true},
  };
  // Run as bottom-up and as top-down. The 12-byte header and run-length cases stay out, since
  // make_bmp ignores top_down for both.
  const std::vector<BmpCase> both_orders = {
      {"os2 short 8-bit", 16, 8},
      {"os2 short 24-bit", 16, 24},
      {"info 1-bit", 40, 1},
      {"info 2-bit", 40, 2},
      {"info 4-bit", 40, 4},
      {"info 8-bit", 40, 8},
      {"info 16-bit 5-5-5", 40, 16},
      {"info 24-bit", 40, 24},
      {"info 32-bit", 40, 32},
      {"info 16-bit fields 5-6-5", 40, 16, 3, k565},
      {"info 32-bit fields", 40, 32, 3, kRgbx},
      {"info 16-bit alpha fields 4-4-4-4", 40, 16, 6, k4444},
      {"v2 16-bit fields", 52, 16, 3, k565},
      {"v3 32-bit fields with alpha", 56, 32, 3, kBgra},
      {"v3 16-bit fields with alpha", 56, 16, 3, k4444},
      {"os2 8-bit", 64, 8},
      {"os2 24-bit", 64, 24},
      {"v4 32-bit fields with alpha", 108, 32, 3, kBgra},
      {"v4 24-bit", 108, 24},
      {"v5 8-bit", 124, 8},
      {"v5 24-bit", 124, 24},
      {"v5 32-bit fields with alpha", 124, 32, 3, kBgra},
  };
  for (BmpCase c : both_orders) {
    cases.push_back(c);
    c.name += " top-down";
    c.top_down = true;
    cases.push_back(c);
  }
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_bmp(make_bmp(c));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Image& image = decoded->image;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // Decides the channel count: palette files and files without an alpha mask must decode to 3
    // channels.
    const bool alpha = c.bits > 8 && masks_of(c)[3] != 0;
    ASSERT_EQ(image.channels, alpha ? 4 : 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const Rgba want = expected(c, x, y);
        // Decoded rows follow each other without padding, unlike those in the file.
        const uint8_t* got = image.samples8.data() + (std::size_t{y} * kWidth + x) * image.channels;
        EXPECT_EQ(got[0], want.r) << x << "," << y;
        EXPECT_EQ(got[1], want.g) << x << "," << y;
        EXPECT_EQ(got[2], want.b) << x << "," << y;
        if (alpha) {
          EXPECT_EQ(got[3], want.a) << x << "," << y;
        }
      }
    }
  }
}

TEST(BmpDecoder, refuses_what_it_cannot_show_with_a_reason) {
  struct Case {
    std::string name;
    Bytes file;
    std::string reason;
  };
  Bytes jpeg_inside = make_bmp({"", 40, 24});
  // Byte 30 is the low byte of the compression field: 14 bytes of file header, then 16 of info
  // header before it.
  jpeg_inside[30] = 4;
  Bytes huffman = make_bmp({"", 64, 8});
  huffman[30] = 3;
  Bytes rle_top_down = make_bmp({"", 40, 8, 1});
  // Bytes 22 to 25 hold the height, so this turns 3 into -3 and leaves the run-length data alone.
  rle_top_down[22] = static_cast<uint8_t>(-3);
  rle_top_down[23] = rle_top_down[24] = rle_top_down[25] = 0xff;
  Bytes odd_header = make_bmp({"", 40, 24});
  odd_header[14] = 13;
  Bytes cut = make_bmp({"", 40, 24});
  // Takes 4 of the 16 bytes of the last stored row.
  cut.resize(cut.size() - 4);
  Bytes bits_of_fields = make_bmp({"", 40, 24});
  bits_of_fields[30] = 3;
  const Case cases[] = {
      {"embedded JPEG", jpeg_inside, "unsupported compression 4"},
      {"OS/2 Huffman", huffman, "OS/2"},
      {"top-down RLE", rle_top_down, "top-down"},
      {"13-byte header", odd_header, "header of 13 bytes"},
      {"cut rows", cut, "truncated"},
      {"bit fields on 24 bits", bits_of_fields, "24 bits per pixel"},
      {"not a BMP", Bytes(60, 'x'), "not a BMP"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_bmp(c.file);
    ASSERT_FALSE(decoded.ok()) << c.name;
    // Looks for a part of the message only, so the wording around the reason may change.
    EXPECT_NE(decoded.error().find(c.reason), std::string::npos)
        << c.name << ": " << decoded.error();
  }
}

}  // namespace
}  // namespace vorn
