/*
 * Checks decode_gif against GIF files built in memory. A random picture of colour indices is put
 * into stored row order, LZW-coded, cut into sub-blocks and wrapped in headers; the decoded pixels
 * are then compared with the colours that the same index-to-colour functions wrote into the colour
 * table. For streams an encoder would not write, the headers of such a file are kept and
 * hand-chosen codes replace its image data. Those cases cover refused input and data that ends
 * early.
 */
#include "image/gif_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// What the encoder does once its code table holds 4096 codes.
enum class WhenFull { kKeepCoding, kClear };

struct Encoded {
  Bytes data;  // the LZW code stream, before it is cut into sub-blocks
  // Set once code 4095 is given out, so a test can prove that its picture was long and varied
  // enough.
  bool filled_table = false;
};

// An LZW encoder as GIF writers have it. The code width follows the decoder's own table,
// which is one entry behind the encoder's.
Encoded lzw_encode(const std::vector<uint8_t>& indices, int minimum_code_size, WhenFull full) {
  const int clear = 1 << minimum_code_size;
  Encoded out;
  uint32_t buffer = 0;
  int count = 0;
  int bits = minimum_code_size + 1;
  // clear + 1 is the end code, so the first free entry is clear + 2.
  int decoder_next = clear + 2;
  bool first_since_clear = true;
  auto emit = [&](int code) {
    // Codes are packed lowest bits first. At most 7 bits wait here before a code of up to 12 is
    // added, so 32 bits are enough.
    buffer |= static_cast<uint32_t>(code) << count;
    count += bits;
    while (count >= 8) {
      out.data.push_back(static_cast<uint8_t>(buffer));
      buffer >>= 8;
      count -= 8;
    }
    // The width is reset only after the clear code itself has gone out at the old width.
    if (code == clear) {
      bits = minimum_code_size + 1;
      decoder_next = clear + 2;
      first_since_clear = true;
    } else if (first_since_clear) {
      // The first code after a clear has no predecessor to extend, so the decoder adds no entry
      // for it.
      first_since_clear = false;
    } else if (decoder_next < 4096) {
      ++decoder_next;
      // With a minimum code size of 8, codes grow from 9 to 10 bits when the decoder's next entry
      // is 512. They stay at 12 bits once the table is full.
      if (decoder_next == (1 << bits) && bits < 12) ++bits;
    }
  };
  std::map<std::pair<int, uint8_t>, int> table;
  int next = clear + 2;
  emit(clear);
  int current = -1;  // the code of the string read so far; -1: none
  for (const uint8_t index : indices) {
    if (current < 0) {
      current = index;
      continue;
    }
    const auto found = table.find({current, index});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    emit(current);
    if (next < 4096) {
      table[{current, index}] = next++;
      if (next == 4096) {
        out.filled_table = true;
        if (full == WhenFull::kClear) {
          // The index that ended the last string is sent by itself before the clear, so the next
          // string starts with the following index.
          emit(index);
          emit(clear);
          table.clear();
          next = clear + 2;
          current = -1;
          continue;
        }
      }
    }
    current = index;
  }
  if (current >= 0) emit(current);
  emit(clear + 1);
  if (count > 0) out.data.push_back(static_cast<uint8_t>(buffer));
  return out;
}

struct GifCase {
  std::string name;
  uint32_t width, height;
  int minimum_code_size;
  // Must not exceed 1 << minimum_code_size, or an index would collide with the clear and end
  // codes.
  int colours;  // indices are drawn from 0..colours-1
  WhenFull full = WhenFull::kKeepCoding;
  bool interlaced = false;
  std::optional<uint8_t> transparent = std::nullopt;
};

uint8_t red_of(int i) { return static_cast<uint8_t>(i); }
uint8_t green_of(int i) { return static_cast<uint8_t>(255 - i); }
uint8_t blue_of(int i) { return static_cast<uint8_t>(i * 7); }

// The picture row for each row of the stream. Interlaced, a height of 10 gives 0, 8, 4, 2, 6, 1,
// 3, 5, 7, 9.
std::vector<uint32_t> stored_rows(uint32_t height, bool interlaced) {
  std::vector<uint32_t> rows;
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
    for (uint32_t y = start; y < height; y += step) rows.push_back(y);
  }
  return rows;
}

// A GIF of one frame filling the screen; `picture` holds the indices row by row.
Bytes make_gif(const GifCase& c, const std::vector<uint8_t>& picture, bool* filled) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](uint32_t v) {
    gif.push_back(static_cast<uint8_t>(v));
    gif.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(c.width);
  put16(c.height);
  gif.insert(gif.end(), {0xf7, 0, 0});  // a global table of 256 colours
  for (int i = 0; i < 256; ++i) gif.insert(gif.end(), {red_of(i), green_of(i), blue_of(i)});
  if (c.transparent) gif.insert(gif.end(), {0x21, 0xf9, 4, 1, 0, 0, *c.transparent, 0});
  gif.push_back(0x2c);
  put16(0);
  put16(0);
  put16(c.width);
  put16(c.height);
  gif.push_back(c.interlaced ? 0x40 : 0);
  std::vector<uint8_t> stream;
  for (uint32_t y : stored_rows(c.height, c.interlaced)) {
    stream.insert(stream.end(), picture.begin() + y * c.width, picture.begin() + (y + 1) * c.width);
  }
  const Encoded encoded = lzw_encode(stream, c.minimum_code_size, c.full);
  *filled = encoded.filled_table;
  gif.push_back(static_cast<uint8_t>(c.minimum_code_size));
  // A sub-block's length is a single byte, so 600 bytes of data become blocks of 255, 255 and 90.
  for (std::size_t at = 0; at < encoded.data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, encoded.data.size() - at);
    gif.push_back(static_cast<uint8_t>(n));
    gif.insert(gif.end(), encoded.data.begin() + at, encoded.data.begin() + at + n);
  }
  gif.insert(gif.end(), {0, 0x3b});
  return gif;
}

TEST(GifDecoder, decodes_frames_that_fill_the_code_table_at_every_code_size) {
  const GifCase cases[] = {
      {"8-bit, coding on with a full table", 100, 100, 8, 256},
      {"8-bit, clear when full", 100, 100, 8, 256, WhenFull::kClear},
      {"11-bit codes from the start", 100, 100, 11, 256},
      {"11-bit codes, clear when full", 100, 100, 11, 256, WhenFull::kClear},
      {"2-bit, coding on with a full table", 200, 200, 2, 4},
      {"interlaced, transparent index 3", 100, 100, 8, 256, WhenFull::kKeepCoding, true, 3},
  };
  // The fixed seed repeats the same pictures on every run. The cases share the generator, so
  // adding or reordering cases changes the pictures of later ones.
  std::mt19937 random(7);
  for (const GifCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> picture(std::size_t{c.width} * c.height);
    std::uniform_int_distribution<int> pick(0, c.colours - 1);
    for (uint8_t& index : picture) index = static_cast<uint8_t>(pick(random));
    bool filled = false;
    const Bytes gif = make_gif(c, picture, &filled);
    ASSERT_TRUE(filled) << "the fixture must fill the 4096-code table";
    auto decoded = decode_gif(gif);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Image& image = decoded->image;
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
      const uint8_t* p = image.samples8.data() + i * 4;
      const int index = picture[i];
      // An empty optional equals no index, so without a transparent index every pixel must be
      // opaque. For a transparent pixel only the alpha is compared.
      const bool clear = c.transparent == index;
      const bool right = clear ? p[3] == 0
                               : p[0] == red_of(index) && p[1] == green_of(index) &&
                                     p[2] == blue_of(index) && p[3] == 255;
      wrong += !right;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Where the LZW code size byte of make_gif's files lies: after the header, the screen, the
// colour table and the image descriptor.
constexpr std::size_t kCodeSizeAt = 6 + 7 + 768 + 10;

// A width x height GIF (code size 8) whose image data is `codes` of 9 bits, in one sub-block.
Bytes gif_with_codes(uint32_t width, uint32_t height, const std::vector<uint32_t>& codes) {
  bool filled = false;
  Bytes gif = make_gif({"", width, height, 8, 256}, std::vector<uint8_t>(width * height), &filled);
  // Keeps everything up to and including the code size byte. The case has no transparent index, so
  // no extension block shifts that position.
  gif.resize(kCodeSizeAt + 1);
  Bytes data;
  uint32_t buffer = 0;
  int count = 0;
  for (const uint32_t code : codes) {
    buffer |= code << count;
    // The codes 256, 5, 257 take 27 bits and become the bytes 00 0b 04 04, the last holding the 3
    // bits left over.
    for (count += 9; count >= 8; count -= 8, buffer >>= 8)
      data.push_back(static_cast<uint8_t>(buffer));
  }
  if (count > 0) data.push_back(static_cast<uint8_t>(buffer));
  // One length byte limits the data to 255 bytes, which is 226 codes.
  gif.push_back(static_cast<uint8_t>(data.size()));
  gif.insert(gif.end(), data.begin(), data.end());
  gif.insert(gif.end(), {0, 0x3b});
  return gif;
}

TEST(GifDecoder, refuses_code_sizes_beyond_twelve_bit_codes_and_codes_never_defined) {
  Bytes too_wide = gif_with_codes(4, 4, {256, 1, 257});
  ASSERT_EQ(too_wide[kCodeSizeAt], 8);
  // Only the size byte changes. A size of 12 would need 13-bit codes from the start.
  too_wide[kCodeSizeAt] = 12;
  auto decoded = decode_gif(too_wide);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().find("code size 12"), std::string::npos) << decoded.error();

  // After the clear code the code 300 names no table entry yet.
  decoded = decode_gif(gif_with_codes(4, 4, {256, 300, 257}));
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().find("invalid LZW code"), std::string::npos) << decoded.error();
}

TEST(GifDecoder, data_that_ends_early_leaves_the_rest_of_the_frame_clear) {
  // Clear, index 5, end: one pixel of sixteen.
  auto decoded = decode_gif(gif_with_codes(8, 2, {256, 5, 257}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->image.samples8[3], 255);
  // Samples are four per pixel, so i * 4 + 3 is the alpha of pixel i.
  for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(decoded->image.samples8[i * 4 + 3], 0) << i;
}

}  // namespace
}  // namespace vorn
