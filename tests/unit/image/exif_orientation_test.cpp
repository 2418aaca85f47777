#include "image/exif_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif_fixtures.h"
#include "hostile_images.h"
#include "image/exif_lens.h"
#include "image/jpeg_codec.h"
#include "image/png_decoder.h"
#include "image/tiff_decoder.h"
#include "image/webp_decoder.h"
#include "image_fixtures.h"

namespace vorn {
namespace {

std::vector<uint8_t> little_endian_block(uint16_t value) {
  std::vector<uint8_t> block = {'I',  'I',  42, 0, 8, 0, 0, 0, 2, 0, 0x00, 0x01, 4, 0, 1, 0,
                                0,    0,    9,  0, 0, 0,  // ImageWidth first
                                0x12, 0x01, 3,  0, 1, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0};
  test::put_le(block, 30, value, 2);
  return block;
}

// A TIFF file is its own EXIF block.
uint8_t block_orientation(const std::vector<uint8_t>& block) {
  return exif_orientation(ExifContainer::kTiff, block);
}

TEST(ExifOrientation, reads_the_tag_of_either_byte_order_with_or_without_the_app1_marker) {
  for (uint16_t value = 1; value <= 8; ++value) {
    EXPECT_EQ(block_orientation(test::exif_block(value)), value);
    EXPECT_EQ(block_orientation(little_endian_block(value)), value);
    EXPECT_EQ(exif_orientation(ExifContainer::kJpeg, test::jpeg_with_exif(test::exif_block(value))),
              value);
  }
}

TEST(ExifOrientation, damaged_or_missing_data_reads_as_upright) {
  std::vector<uint8_t> out_of_range = test::exif_block(9);
  std::vector<uint8_t> cut = test::exif_block(6);
  cut.resize(20);  // the entry ends inside the value
  std::vector<uint8_t> far_directory = test::exif_block(6);
  test::put_be32(far_directory, 4, 0xfffffff0u);
  std::vector<uint8_t> wrong_type = test::exif_block(6);
  wrong_type[13] = 4;  // LONG
  std::vector<uint8_t> not_tiff = test::exif_block(6);
  not_tiff[0] = 'X';
  for (const auto& block :
       {out_of_range, cut, far_directory, wrong_type, not_tiff, std::vector<uint8_t>{}}) {
    EXPECT_EQ(block_orientation(block), kOrientationNormal);
  }
}

// A big-endian block whose one Orientation entry has `type` and the value bytes `value`: in
// the entry itself when they fit in four bytes, else at offset 26 behind the directory.
std::vector<uint8_t> typed_block(uint16_t type, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> block = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                0,   0,   0, 0,  1, 0, 0, 0, 0, 0, 0,    0,    0};
  test::put_be16(block, 12, type);
  if (value.size() <= 4) {
    std::copy(value.begin(), value.end(), block.begin() + 18);
  } else {
    test::put_be32(block, 18, static_cast<uint32_t>(block.size()));
    block.insert(block.end(), value.begin(), value.end());
  }
  return block;
}

TEST(ExifOrientation, reads_the_value_from_any_integer_or_whole_rational_type) {
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> value;
    uint8_t want;
  };
  const Case cases[] = {
      {"BYTE", 1, {6}, 6},
      {"SHORT", 3, {0, 8}, 8},
      {"LONG", 4, {0, 0, 0, 6}, 6},
      {"SBYTE", 6, {3}, 3},
      {"SSHORT", 8, {0, 5}, 5},
      {"SLONG", 9, {0, 0, 0, 7}, 7},
      {"RATIONAL", 5, {0, 0, 0, 12, 0, 0, 0, 2}, 6},
      {"SRATIONAL", 10, {0xff, 0xff, 0xff, 0xf8, 0xff, 0xff, 0xff, 0xff}, 8},
      // Out of range, negative, not whole or not a number type: never trusted.
      {"LONG beyond 8", 4, {0, 1, 0, 6}, kOrientationNormal},
      {"LONG 0", 4, {0, 0, 0, 0}, kOrientationNormal},
      {"SSHORT negative", 8, {0xff, 0xfa}, kOrientationNormal},
      {"SBYTE negative", 6, {0xfa}, kOrientationNormal},
      {"RATIONAL 13/2", 5, {0, 0, 0, 13, 0, 0, 0, 2}, kOrientationNormal},
      {"RATIONAL over 0", 5, {0, 0, 0, 6, 0, 0, 0, 0}, kOrientationNormal},
      {"ASCII", 2, {'6', 0}, kOrientationNormal},
      {"FLOAT", 11, {0x40, 0xc0, 0, 0}, kOrientationNormal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_orientation(typed_block(c.type, c.value)), c.want) << c.name;
  }
  // A rational whose offset points past the block.
  std::vector<uint8_t> beyond = typed_block(5, {0, 0, 0, 6, 0, 0, 0, 1});
  test::put_be32(beyond, 18, 0xfffffff0u);
  EXPECT_EQ(block_orientation(beyond), kOrientationNormal);
}

// An EXIF block with Orientation 6 in IFD0 (of `orientation_type`, RATIONAL as 6/1) and the
// LensModel field `lens` with a FocalLength of 50/1 in its Exif directory, after the fields
// of `picture`, laid out by `order`.
std::vector<uint8_t> turned_lens_block(std::vector<test::TiffField> picture = {},
                                       uint16_t orientation_type = test::kTypeShort,
                                       test::Order order = {},
                                       std::string_view lens = std::string_view("EF 50mm\0", 8)) {
  test::TiffField orientation{0x0112, orientation_type, 1, {}};
  order.put(orientation.value, 6, 2);
  if (orientation_type == test::kTypeRational) {
    orientation = test::rational_field(0x0112, orientation_type, 6, 1, order);
  }
  picture.push_back(orientation);
  std::sort(picture.begin(), picture.end(),
            [](const test::TiffField& a, const test::TiffField& b) { return a.tag < b.tag; });
  return test::tiff_with_exif(
      {test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1, order),
       test::ascii_field(test::kTagLensModel, lens)},
      order, picture);
}

// A 1x1 grey TIFF whose first directory is also the EXIF block of turned_lens_block.
std::vector<uint8_t> turned_lens_tiff(uint16_t orientation_type, test::Order order = {}) {
  auto short_field = [&](uint16_t tag, uint8_t value) {
    test::TiffField field{tag, test::kTypeShort, 1, {}};
    order.put(field.value, value, 2);
    return field;
  };
  auto long_field = [&](uint16_t tag, uint8_t value) {
    test::TiffField field{tag, test::kTypeLong, 1, {}};
    order.put(field.value, value, 4);
    return field;
  };
  return turned_lens_block(
      {short_field(256, 1), short_field(257, 1), short_field(258, 8), short_field(259, 1),
       short_field(262, 1), long_field(273, 8),  // any byte will do
       short_field(277, 1), short_field(278, 1), long_field(279, 1)},
      orientation_type, order);
}

// The little-endian block with its Exif pointer (0x8769, a LONG) set to `offset`.
std::vector<uint8_t> with_exif_pointer(std::vector<uint8_t> block, uint32_t offset) {
  const std::array<uint8_t, 4> entry = {0x69, 0x87, test::kTypeLong, 0};
  const auto at = std::search(block.begin(), block.end(), entry.begin(), entry.end());
  EXPECT_NE(at, block.end());
  test::Order{}.patch(block, static_cast<size_t>(at - block.begin()) + 8, offset, 4);
  return block;
}

// Where two walks to the EXIF block used to part (the decoders' own found a block the lens
// reader did not, or the other way round), the decoded orientation, the lens and the focal
// length now come from the same block or all from none.
TEST(ExifOrientation, decoders_read_the_block_the_lens_reader_reads) {
  using Decoder = std::function<Result<DecodedImage>(std::span<const uint8_t>)>;
  struct Case {
    std::string name;
    Decoder decode;
    std::vector<uint8_t> file;
    bool found;
    std::optional<std::string> lens = "EF 50mm";  // when found
  };
  const std::vector<uint8_t> block = turned_lens_block();
  const std::vector<uint8_t> idat = test::png_chunk("IDAT", test::zlib_of_zeros(2));
  const std::vector<uint8_t> iend = test::png_chunk("IEND", {});
  const std::vector<uint8_t> exif_chunk = test::png_chunk("eXIf", block);
  std::vector<uint8_t> broken_chunk = exif_chunk;
  broken_chunk.back() ^= 1;
  // A 1x1 lossless WebP.
  const std::vector<uint8_t> webp = {
      'R', 'I', 'F', 'F',  0x1a, 0, 0, 0,    'W',  'E',  'B',  'P',  'V',  'P',  '8',  'L',  0x0d,
      0,   0,   0,   0x2f, 0,    0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xfe, 0x07, 0};
  const std::vector<uint8_t> untyped_chunk(8, 0);
  std::vector<uint8_t> large_block = block;
  large_block.resize(kMaxExifBlockBytes + 2);
  // libjpeg's own file opens with its JFIF APP0 segment.
  const std::vector<uint8_t> plain_jpeg = encode_jpeg(make_image(8, 8, 1, 8).value(), 90).value();
  ASSERT_EQ(plain_jpeg[3], 0xE0);
  const size_t after_app0 = 4 + size_t{plain_jpeg[4]} * 256 + plain_jpeg[5];
  // The JPEG with the Exif APP1 segment of `exif` after its APP0 segment, behind `junk`.
  auto jpeg_file = [&](const std::vector<uint8_t>& exif, std::vector<uint8_t> junk) {
    const std::vector<uint8_t> with_app1 = test::with_jpeg_exif(plain_jpeg, exif);
    const auto app1 = with_app1.begin() + 2;  // where with_jpeg_exif puts it
    junk.insert(junk.end(), app1,
                app1 + static_cast<ptrdiff_t>(with_app1.size() - plain_jpeg.size()));
    std::vector<uint8_t> file = plain_jpeg;
    file.insert(file.begin() + static_cast<ptrdiff_t>(after_app0), junk.begin(), junk.end());
    return file;
  };
  std::vector<uint8_t> stray_byte = test::with_jpeg_exif(plain_jpeg, block);
  stray_byte.insert(stray_byte.begin() + 2, 0x00);
  auto padded_lens_jpeg = [&](std::string_view lens) {
    return test::with_jpeg_exif(plain_jpeg, turned_lens_block({}, test::kTypeShort, {}, lens));
  };
  using namespace std::string_view_literals;

  auto png = [](std::span<const uint8_t> d) { return decode_png(d); };
  auto webp_decoder = [](std::span<const uint8_t> d) { return decode_webp(d); };
  auto jpeg = [](std::span<const uint8_t> d) { return decode_jpeg(d); };
  auto tiff = [](std::span<const uint8_t> d) { return decode_tiff(d); };
  const std::vector<Case> cases = {
      {"PNG, eXIf before the image data", png, test::png_file(1, 1, 8, 0, {exif_chunk, idat, iend}),
       true},
      {"PNG, eXIf after the image data", png, test::png_file(1, 1, 8, 0, {idat, exif_chunk, iend}),
       false},
      {"PNG, eXIf whose checksum fails", png,
       test::png_file(1, 1, 8, 0, {broken_chunk, idat, iend}), false},
      {"WebP, EXIF after the image", webp_decoder, test::with_webp_exif(webp, 1, 1, block), true},
      {"WebP, EXIF after a chunk of no type", webp_decoder,
       test::with_webp_exif(webp, 1, 1, block, untyped_chunk), false},
      {"WebP, EXIF of more than 1 MiB", webp_decoder, test::with_webp_exif(webp, 1, 1, large_block),
       false},
      {"JPEG, Exif APP1 segment", jpeg, test::with_jpeg_exif(plain_jpeg, block), true},
      // libjpeg skips what lies between segments up to the next 0xFF and reads on.
      {"JPEG, a stray byte before the APP1 segment", jpeg, stray_byte, true},
      {"JPEG, two zero bytes between APP0 and APP1", jpeg, jpeg_file(block, {0, 0}), true},
      {"JPEG, nine junk bytes between APP0 and APP1", jpeg,
       jpeg_file(block, {'j', 0x00, 0x7F, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x13}), true},
      {"JPEG, fill bytes before the APP1 marker", jpeg, jpeg_file(block, {0xFF, 0xFF, 0xFF}), true},
      // Damage in the Exif directory is damage of the block: its orientation is not taken.
      {"JPEG, Exif pointer back at IFD0", jpeg, jpeg_file(with_exif_pointer(block, 8), {}), false},
      {"JPEG, Exif pointer into IFD0", jpeg, jpeg_file(with_exif_pointer(block, 12), {}), false},
      {"JPEG, lens padded with NULs", jpeg, padded_lens_jpeg("GR LENS\0\0\0\0\0"sv), true,
       "GR LENS"},
      {"JPEG, lens padded with blanks", jpeg, padded_lens_jpeg("GR LENS      \0"sv), true,
       "GR LENS"},
      {"JPEG, blanks after the lens's NUL", jpeg, padded_lens_jpeg("GR LENS\0    \0"sv), true,
       "GR LENS"},
      {"JPEG, lens of 32 NULs", jpeg,
       padded_lens_jpeg(std::string_view("\0\0\0\0\0\0\0\0"
                                         "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                                         32)),
       true, std::nullopt},
      {"TIFF, Orientation as a SHORT", tiff, turned_lens_tiff(test::kTypeShort), true},
      {"TIFF, Orientation as a RATIONAL", tiff, turned_lens_tiff(test::kTypeRational), true},
      {"BigTIFF, little-endian", tiff, turned_lens_tiff(test::kTypeShort, {false, true}), true},
      {"BigTIFF, big-endian", tiff, turned_lens_tiff(test::kTypeShort, {true, true}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<DecodedImage> decoded = c.decode(c.file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->orientation, c.found ? 6 : kOrientationNormal);
    const ExifLens found = read_exif_lens(c.file);
    EXPECT_EQ(found.lens, c.found ? c.lens : std::nullopt);
    EXPECT_EQ(found.focal_length, c.found ? std::optional<double>(50.0) : std::nullopt);
  }
}

}  // namespace
}  // namespace vorn
