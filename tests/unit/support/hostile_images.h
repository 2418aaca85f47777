// Crafted image files that claim far more than they hold: chunks of gigabytes, images their
// data cannot fill, a JPEG of hundreds of scans. Built byte by byte (with zlib for deflate
// data); shared by the decoder tests and the fuzz targets' seed corpora.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "image_fixtures.h"

namespace vorn::test {

// A zlib stream of `count` zero bytes at the best compression (about 1030 to 1).
inline std::vector<uint8_t> zlib_of_zeros(uint64_t count) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  const std::vector<uint8_t> zeros(1 << 16, 0);
  std::vector<uint8_t> out;
  uint8_t buffer[1 << 14];
  int flush = Z_NO_FLUSH;
  do {
    if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
      const uint64_t piece = std::min<uint64_t>(count, zeros.size());
      stream.next_in = const_cast<uint8_t*>(zeros.data());
      stream.avail_in = static_cast<uInt>(piece);
      count -= piece;
      if (count == 0) flush = Z_FINISH;
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    if (deflate(&stream, flush) == Z_STREAM_END) flush = -1;
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  } while (flush != -1);
  deflateEnd(&stream);
  return out;
}

// A PNG chunk: length, type, payload and checksum; `claimed_length` replaces the length field.
inline std::vector<uint8_t> png_chunk(std::string_view type, const std::vector<uint8_t>& payload,
                                      uint32_t claimed_length) {
  std::vector<uint8_t> chunk(8);
  put_be32(chunk, 0, claimed_length);
  std::copy(type.begin(), type.end(), chunk.begin() + 4);
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  chunk.resize(chunk.size() + 4);
  put_be32(chunk, chunk.size() - 4, crc32(chunk.data() + 4, chunk.size() - 8));
  return chunk;
}

inline std::vector<uint8_t> png_chunk(std::string_view type, const std::vector<uint8_t>& payload) {
  return png_chunk(type, payload, static_cast<uint32_t>(payload.size()));
}

// The signature and header of a width x height PNG of `depth` bits and colour type `colour`
// (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA), then `chunks` as they are.
inline std::vector<uint8_t> png_file(uint32_t width, uint32_t height, uint8_t depth,
                                     uint8_t colour,
                                     const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header(13, 0);
  put_be32(header, 0, width);
  put_be32(header, 4, height);
  header[8] = depth;
  header[9] = colour;
  const std::vector<uint8_t> ihdr = png_chunk("IHDR", header);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  for (const auto& chunk : chunks) png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

// A 1x1 grey PNG whose one chunk of `type` after the header holds `payload`.
inline std::vector<uint8_t> png_with_chunk(std::string_view type,
                                           const std::vector<uint8_t>& payload) {
  return png_file(1, 1, 8, 0,
                  {png_chunk(type, payload), png_chunk("IDAT", zlib_of_zeros(2)),
                   png_chunk("IEND", {})});
}

// A width x height PNG of 1-bit palette indices, all 0, whose one colour is half transparent:
// decoded, each pixel is RGBA, 32 times the stored bits. 7071 x 7071 takes about 6 KB.
inline std::vector<uint8_t> transparent_palette_png(uint32_t width, uint32_t height) {
  const uint64_t stored = (uint64_t{width} + 7) / 8 + 1;  // a filter byte and the packed row
  return png_file(width, height, 1, 3,
                  {png_chunk("PLTE", {200, 40, 40}), png_chunk("tRNS", {128}),
                   png_chunk("IDAT", zlib_of_zeros(stored * height)), png_chunk("IEND", {})});
}

// A little-endian uncompressed 8-bit grey TIFF of width x height in `strips` strips that all
// point at the same `strip_bytes` bytes.
inline std::vector<uint8_t> shared_strip_tiff(uint32_t width, uint32_t height, uint32_t strips,
                                              uint32_t strip_bytes) {
  struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value;
  };
  const uint32_t entries = 9;
  const uint32_t offsets_at = 8 + 2 + entries * 12 + 4;
  const uint32_t counts_at = offsets_at + 4 * strips;
  const uint32_t data_at = counts_at + 4 * strips;
  const uint32_t rows_per_strip = (height + strips - 1) / strips;
  const Entry fields[entries] = {{256, 4, 1, width},          {257, 4, 1, height},
                                 {258, 3, 1, 8},              {259, 3, 1, 1},
                                 {262, 3, 1, 1},              {273, 4, strips, offsets_at},
                                 {277, 3, 1, 1},              {278, 4, 1, rows_per_strip},
                                 {279, 4, strips, counts_at}};
  std::vector<uint8_t> tiff(data_at + strip_bytes, 0);
  tiff[0] = 'I', tiff[1] = 'I', tiff[2] = 42;
  put_le(tiff, 4, 8, 4);
  put_le(tiff, 8, entries, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = 10 + i * 12;
    put_le(tiff, at, fields[i].tag, 2);
    put_le(tiff, at + 2, fields[i].type, 2);
    put_le(tiff, at + 4, fields[i].count, 4);
    put_le(tiff, at + 8, fields[i].value, fields[i].type == 3 ? 2 : 4);
  }
  for (uint32_t s = 0; s < strips; ++s) {
    put_le(tiff, offsets_at + 4 * s, data_at, 4);
    put_le(tiff, counts_at + 4 * s, strip_bytes, 4);
  }
  return tiff;
}

// An 8-bit RLE BMP of width x height (bottom-up) whose pixel data is `rle`.
inline std::vector<uint8_t> rle_bmp(uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& rle) {
  std::vector<uint8_t> bmp(14 + 40 + 8, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  put_le(bmp, 2, static_cast<uint32_t>(bmp.size() + rle.size()), 4);
  put_le(bmp, 10, static_cast<uint32_t>(bmp.size()), 4);
  put_le(bmp, 14, 40, 4);
  put_le(bmp, 18, width, 4);
  put_le(bmp, 22, height, 4);
  put_le(bmp, 26, 1, 2);   // planes
  put_le(bmp, 28, 8, 2);   // bits
  put_le(bmp, 30, 1, 4);   // RLE8
  put_le(bmp, 46, 2, 4);   // two colours
  put_le(bmp, 58, 0xffffff, 4);
  bmp.insert(bmp.end(), rle.begin(), rle.end());
  return bmp;
}

// A GIF whose 1x1 frame on a width x height screen is followed by `data_bytes` bytes of LZW
// sub-blocks (the first pixel, then codes that repeat it).
inline std::vector<uint8_t> gif_with_data(uint16_t width, uint16_t height, std::size_t data_bytes) {
  std::vector<uint8_t> gif = claiming_gif(width, height);
  gif.resize(gif.size() - 5);  // from the LZW data of one pixel on
  for (std::size_t left = data_bytes; left > 0;) {
    const auto block = static_cast<uint8_t>(std::min<std::size_t>(left, 255));
    gif.push_back(block);
    gif.insert(gif.end(), block, 0x44);
    left -= block;
  }
  gif.push_back(0);
  gif.push_back(0x3b);
  return gif;
}

// The JPEG with a comment segment of `bytes` bytes after its SOI marker (at most 65533).
inline std::vector<uint8_t> with_jpeg_comment(std::vector<uint8_t> jpeg, uint16_t bytes) {
  std::vector<uint8_t> segment(4 + bytes, 'c');
  segment[0] = 0xff, segment[1] = 0xfe;
  put_be16(segment, 2, static_cast<uint16_t>(bytes + 2));
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// The progressive JPEG with its smallest scan repeated until it has `scans` scans. libjpeg
// takes a repeated scan as a harmless oddity and decodes it again.
inline std::vector<uint8_t> with_repeated_scan(const std::vector<uint8_t>& jpeg, int scans) {
  std::size_t smallest = 0;  // where that scan's header starts
  std::size_t smallest_end = 0;
  std::size_t last_end = 0;  // where the last scan's data ends
  int found = 0;
  for (std::size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xff) {
      ++i;
      continue;
    }
    const uint8_t marker = jpeg[i + 1];
    if (marker == 0xd9) break;
    const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    std::size_t next = i + 2 + length;
    if (marker == 0xda) {  // the scan's entropy-coded data runs to the next real marker
      while (next + 1 < jpeg.size() &&
             !(jpeg[next] == 0xff && jpeg[next + 1] != 0 &&
               (jpeg[next + 1] < 0xd0 || jpeg[next + 1] > 0xd7))) {
        ++next;
      }
      if (found == 0 || next - i < smallest_end - smallest) {
        smallest = i;
        smallest_end = next;
      }
      last_end = next;
      ++found;
    }
    i = next;
  }
  const auto at = [&](std::size_t offset) {
    return jpeg.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  std::vector<uint8_t> out(jpeg.begin(), at(last_end));
  for (int k = found; k < scans; ++k) out.insert(out.end(), at(smallest), at(smallest_end));
  out.insert(out.end(), at(last_end), jpeg.end());
  return out;
}

}  // namespace vorn::test
