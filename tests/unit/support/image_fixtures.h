// Small image files made at test time: ImageMagick's `convert` writes every format, and a few
// helpers patch headers to make damaged or oversized files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace vorn::test {

// A file made by `convert ARGS... OUT`; fails the test when convert does.
inline std::filesystem::path convert_to(const std::filesystem::path& out,
                                        std::vector<std::string> args) {
  args.push_back(out.string());
  EXPECT_TRUE(run_convert(args)) << "convert failed for " << out;
  return out;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The first `keep` bytes of `from`, written to `to`.
inline std::filesystem::path truncated_copy(const std::filesystem::path& from,
                                            const std::filesystem::path& to, std::size_t keep) {
  std::vector<uint8_t> bytes = read_bytes(from);
  bytes.resize(std::min(keep, bytes.size()));
  write_bytes(to, bytes);
  return to;
}

inline uint32_t crc32(const uint8_t* data, std::size_t size) {
  uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put_be32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void put_be16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v >> 8);
  bytes[at + 1] = static_cast<uint8_t>(v);
}
inline void put_le(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PNG whose header claims width x height (its IHDR checksum kept valid).
inline void patch_png_size(std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  put_be32(png, 16, width);  // signature 8, length 4, "IHDR" 4
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(png.data() + 12, 17));
}

// A baseline JPEG whose frame header claims width x height.
inline void patch_jpeg_size(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      put_be16(jpeg, i + 5, height);
      put_be16(jpeg, i + 7, width);
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

// A TIFF-structured EXIF block (big-endian) whose first directory holds only Orientation.
inline std::vector<uint8_t> exif_block(uint16_t orientation) {
  std::vector<uint8_t> block = {'M',  'M',  0, 42, 0, 0, 0, 8,  // header, directory at 8
                                0,    1,                        // one entry
                                0x01, 0x12, 0, 3,  0, 0, 0, 1,  // Orientation, SHORT, 1 value
                                0,    0,    0, 0,               // the value
                                0,    0,    0, 0};              // no next directory
  put_be16(block, 18, orientation);
  return block;
}

// The JPEG with an Exif APP1 segment carrying the EXIF `block` right after its SOI marker.
inline std::vector<uint8_t> with_jpeg_exif(std::vector<uint8_t> jpeg,
                                           const std::vector<uint8_t>& block) {
  std::vector<uint8_t> segment = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), block.begin(), block.end());
  put_be16(segment, 2, static_cast<uint16_t>(segment.size() - 2));
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

inline std::vector<uint8_t> with_jpeg_orientation(std::vector<uint8_t> jpeg, uint16_t orientation) {
  return with_jpeg_exif(std::move(jpeg), exif_block(orientation));
}

// The PNG with an eXIf chunk carrying `orientation` right after its IHDR chunk.
inline std::vector<uint8_t> with_png_orientation(std::vector<uint8_t> png, uint16_t orientation) {
  const std::vector<uint8_t> block = exif_block(orientation);
  std::vector<uint8_t> chunk(8);
  put_be32(chunk, 0, static_cast<uint32_t>(block.size()));
  chunk[4] = 'e', chunk[5] = 'X', chunk[6] = 'I', chunk[7] = 'f';
  chunk.insert(chunk.end(), block.begin(), block.end());
  chunk.resize(chunk.size() + 4);
  put_be32(chunk, chunk.size() - 4, crc32(chunk.data() + 4, chunk.size() - 8));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
  return png;
}

// A little-endian TIFF of one 8-bit grey strip that claims width x height while the strip
// holds `strip_bytes` zero bytes (the file is 122 + strip_bytes long).
inline std::vector<uint8_t> claiming_tiff(uint32_t width, uint32_t height, uint16_t compression,
                                          uint32_t strip_bytes) {
  struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t value;
  };
  const Entry entries[] = {{256, 4, width},       {257, 4, height}, {258, 3, 8},
                           {259, 3, compression}, {262, 3, 1},      {273, 4, 122},
                           {277, 3, 1},           {278, 4, height}, {279, 4, strip_bytes}};
  std::vector<uint8_t> tiff(122 + strip_bytes, 0);
  tiff[0] = 'I', tiff[1] = 'I', tiff[2] = 42;
  put_le(tiff, 4, 8, 4);
  put_le(tiff, 8, 9, 2);
  for (std::size_t i = 0; i < 9; ++i) {
    const std::size_t at = 10 + i * 12;
    put_le(tiff, at, entries[i].tag, 2);
    put_le(tiff, at + 2, entries[i].type, 2);
    put_le(tiff, at + 4, 1, 4);
    put_le(tiff, at + 8, entries[i].value, entries[i].type == 3 ? 2 : 4);
  }
  return tiff;  // the directory ends with a zero next-directory offset at 118
}

// A lossless WebP whose header claims width x height (at most 16384 a side) over `payload`
// bytes of image chunk, the chunk's size field claiming `claimed_payload` bytes.
inline std::vector<uint8_t> claiming_webp(uint32_t width, uint32_t height, uint32_t payload,
                                          uint32_t claimed_payload) {
  std::vector<uint8_t> webp(20 + payload, 0);
  const char* tags = "RIFF....WEBPVP8L";
  for (int i = 0; i < 16; ++i) webp[static_cast<std::size_t>(i)] = static_cast<uint8_t>(tags[i]);
  put_le(webp, 4, 12 + claimed_payload, 4);  // the container agrees with the chunk
  put_le(webp, 16, claimed_payload, 4);
  webp[20] = 0x2f;  // lossless signature, then 14 + 14 bits of size minus one
  put_le(webp, 21, (width - 1) | (height - 1) << 14, 4);
  return webp;
}

// A GIF whose 1x1 frame sits on a logical screen of width x height.
inline std::vector<uint8_t> claiming_gif(uint16_t width, uint16_t height) {
  std::vector<uint8_t> gif = {
      'G', 'I',  'F', '8', '9', 'a', 0, 0, 0,    0,    0,    0,
      0,   0x2c, 0,   0,   0,   0,   1, 0, 1,    0,    0x80,  // frame with 2 colours
      0,   0,    0,   255, 255, 255, 2, 2, 0x44, 0x01, 0,     // LZW data of one pixel
      0x3b};
  put_le(gif, 6, width, 2);
  put_le(gif, 8, height, 2);
  return gif;
}

// The lossless WebP (simple format) of width x height rewritten in the extended format with
// `between` after its image chunk, then an EXIF chunk carrying the EXIF `block`.
inline std::vector<uint8_t> with_webp_exif(const std::vector<uint8_t>& webp, uint32_t width,
                                           uint32_t height, const std::vector<uint8_t>& block,
                                           const std::vector<uint8_t>& between = {}) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W',  'E', 'B', 'P',
                              'V', 'P', '8', 'X', 10, 0, 0, 0, 0x08, 0,   0,   0,  // EXIF flag
                              0,   0,   0,   0,   0,  0};
  put_le(out, 24, width - 1, 3);
  put_le(out, 27, height - 1, 3);
  out.insert(out.end(), webp.begin() + 12, webp.end());  // the image chunk
  out.insert(out.end(), between.begin(), between.end());
  const std::size_t at = out.size();
  out.resize(at + 8);
  out[at] = 'E', out[at + 1] = 'X', out[at + 2] = 'I', out[at + 3] = 'F';
  put_le(out, at + 4, static_cast<uint32_t>(block.size()), 4);
  out.insert(out.end(), block.begin(), block.end());
  if (block.size() % 2) out.push_back(0);
  put_le(out, 4, static_cast<uint32_t>(out.size() - 8), 4);
  return out;
}

inline std::vector<uint8_t> with_webp_orientation(const std::vector<uint8_t>& webp, uint32_t width,
                                                  uint32_t height, uint16_t orientation) {
  return with_webp_exif(webp, width, height, exif_block(orientation));
}

// convert arguments of a 60x40 picture whose quarters are red (top left), lime (top right),
// blue (bottom left) and white (bottom right): what the person saw.
inline std::vector<std::string> upright_quarters() {
  return {"-size",   "30x20",    "xc:red",  "-size", "30x20",   "xc:lime",
          "+append", "(",        "-size",   "30x20", "xc:blue", "-size",
          "30x20",   "xc:white", "+append", ")",     "-append"};
}

// convert arguments that turn the upright picture into the pixels a camera stores with EXIF
// orientation 1..8 (the inverse of what the orientation asks a viewer to do).
inline std::vector<std::string> stored_for(int orientation) {
  switch (orientation) {
    case 2:
      return {"-flop"};
    case 3:
      return {"-rotate", "180"};
    case 4:
      return {"-flip"};
    case 5:
      return {"-transpose"};
    case 6:
      return {"-rotate", "270"};
    case 7:
      return {"-transverse"};
    case 8:
      return {"-rotate", "90"};
    default:
      return {};
  }
}

}  // namespace vorn::test
