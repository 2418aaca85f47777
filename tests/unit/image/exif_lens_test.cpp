#include "image/exif_lens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "bounded_run.h"
#include "exif_fixtures.h"
#include "hostile_exif.h"
#include "hostile_images.h"
#include "image/image_decode.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::Bytes;
using ::testing::Optional;

ExifLens read_bytes(const Bytes& bytes) { return read_exif_lens(std::span<const uint8_t>(bytes)); }

void expect_nothing(const ExifLens& found) {
  EXPECT_EQ(found.lens, std::nullopt);
  EXPECT_EQ(found.focal_length, std::nullopt);
}

struct ContainerCase {
  std::string name;
  std::function<Bytes(const Bytes&)> wrap;
};

// Every container the reader takes a TIFF structure from, each wrapping it its own way.
std::vector<ContainerCase> every_container() {
  return {
      {"tiff", [](const Bytes& tiff) { return tiff; }},
      {"jpeg", test::jpeg_with_exif},
      {"png", test::png_with_exif},
      {"webp", test::webp_with_exif},
      {"heif", test::heif_with_exif},
      {"heif idat", test::heif_with_exif_in_idat},
  };
}

// Each container carries the same TIFF structure in both byte orders.
TEST(ExifLens, reads_lens_and_focal_length_from_every_container) {
  const std::vector<ContainerCase> containers = every_container();
  for (const ContainerCase& container : containers) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(container.name + (big_endian ? " big-endian" : " little-endian"));
      const Bytes file = container.wrap(
          test::lens_tiff(std::string_view("EF 50mm f/1.8\0", 14), 50, 1, {big_endian}));
      const ExifLens found = read_bytes(file);
      EXPECT_THAT(found.lens, Optional(std::string("EF 50mm f/1.8")));
      EXPECT_THAT(found.focal_length, Optional(50.0));
    }
  }
}

TEST(ExifLens, reads_a_file_by_its_content_not_its_name) {
  const auto dir = test::unique_temp_dir("exif-name");
  const auto path = dir / "photo.png";  // JPEG bytes
  const Bytes jpeg = test::jpeg_with_exif(test::lens_tiff(std::string_view("X100\0", 5), 23, 1));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  EXPECT_THAT(read_exif_lens(path).lens, Optional(std::string("X100")));
  expect_nothing(read_exif_lens(dir / "missing.jpg"));
  expect_nothing(read_exif_lens(dir));
  std::filesystem::remove_all(dir);
}

struct LensCase {
  std::string name;
  std::string field;  // the LensModel bytes, NULs included
  std::optional<std::string> lens;
};

TEST(ExifLens, cleans_up_lens_model_strings) {
  using namespace std::string_literals;
  const std::vector<LensCase> cases = {
      {"two strings, blanks around the first", " EF 50mm \0f/1.8\0"s, "EF 50mm f/1.8"},
      {"no terminating NUL", "RF 35mm"s, "RF 35mm"},
      {"placeholder", "----\0"s, std::nullopt},
      {"placeholder with blanks", "  ----  \0"s, std::nullopt},
      {"only blanks", "     \0"s, std::nullopt},
      {"only a NUL", "\0"s, std::nullopt},
      // Joined, then tidied as the library keeps lens texts (utils/lens_text.h).
      {"two blank strings join to a blank, which is trimmed", "  \0  \0"s, std::nullopt},
      {"empty middle string keeps its place", "A\0\0B\0"s, "A  B"},
      {"padded with NULs", "GR LENS\0\0\0\0\0"s, "GR LENS"},
      {"padded with blanks after its NUL", "GR LENS\0      \0"s, "GR LENS"},
      {"32 NULs", std::string(32, '\0'), std::nullopt},
      {"quotes and a comma", "\"Alpha, 50mm\"\0"s, "Alpha 50mm"},
      // Selected for its trailing blanks, the text has its inner run halved too.
      {"NUL padding behind an inner run", "A\0\0B\0\0\0"s, "A B"},
      {"invalid UTF-8", "Lens \xFF\xC3\0"s, "Lens \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Unicode white space", "\u3000Summilux\u00A0\0"s, "Summilux"},
      {"longer than four bytes or not, alike", "Z\0"s, "Z"},
  };
  for (const LensCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes tiff = test::tiff_with_exif({test::ascii_field(test::kTagLensModel, c.field)});
    EXPECT_EQ(read_bytes(tiff).lens, c.lens);
  }
}

struct FocalCase {
  std::string name;
  uint16_t type;
  uint32_t numerator;
  uint32_t denominator;
  std::optional<double> focal_length;
};

TEST(ExifLens, keeps_only_positive_finite_focal_lengths) {
  const std::vector<FocalCase> cases = {
      {"50/1", test::kTypeRational, 50, 1, 50.0},
      {"fraction", test::kTypeRational, 71, 2, 35.5},
      {"zero", test::kTypeRational, 0, 1, std::nullopt},
      {"zero denominator", test::kTypeRational, 50, 0, std::nullopt},
      {"zero over zero", test::kTypeRational, 0, 0, std::nullopt},
      {"unsigned above 2^31", test::kTypeRational, 0x80000000u, 1, 2147483648.0},
      {"signed positive", test::kTypeSRational, 35, 1, 35.0},
      {"signed negative", test::kTypeSRational, static_cast<uint32_t>(-35), 1, std::nullopt},
      {"signed negative over negative", test::kTypeSRational, static_cast<uint32_t>(-70),
       static_cast<uint32_t>(-2), 35.0},
  };
  for (const FocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes tiff = test::tiff_with_exif(
        {test::rational_field(test::kTagFocalLength, c.type, c.numerator, c.denominator)});
    EXPECT_EQ(read_bytes(tiff).focal_length, c.focal_length);
  }
}

// A focal length is a fraction; one of any other type is left out, the lens beside it kept.
TEST(ExifLens, takes_focal_lengths_of_no_integer_type) {
  struct Case {
    std::string name;
    uint16_t type;
    Bytes value;  // little-endian, as the fixture's directory is
  };
  const std::vector<Case> cases = {
      {"BYTE", 1, {50}},
      {"SHORT", test::kTypeShort, {50, 0}},
      {"LONG", test::kTypeLong, {0x2c, 0x01, 0, 0}},
      {"SBYTE", 6, {35}},
      {"SSHORT", 8, {85, 0}},
      {"SLONG", 9, {24, 0, 0, 0}},
      {"ASCII", test::kTypeAscii, {'5', '0', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes tiff =
        test::tiff_with_exif({{test::kTagFocalLength, c.type,
                               static_cast<uint32_t>(c.type == test::kTypeAscii ? 3 : 1), c.value},
                              test::ascii_field(test::kTagLensModel, "Lens\0")});
    const ExifLens found = read_bytes(tiff);
    EXPECT_EQ(found.focal_length, std::nullopt);
    EXPECT_THAT(found.lens, Optional(std::string("Lens")));
  }
}

TEST(ExifLens, ignores_fields_of_other_types_or_outside_the_exif_directory) {
  // LensModel as UNDEFINED bytes.
  const Bytes wrong_type = test::tiff_with_exif(
      {test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1),
       {test::kTagLensModel, test::kTypeUndefined, 5, test::bytes_of("Lens\0")}});
  EXPECT_EQ(read_bytes(wrong_type).lens, std::nullopt);
  EXPECT_THAT(read_bytes(wrong_type).focal_length, Optional(50.0));
  // The same tags in IFD0 itself are not the Exif sub-directory's.
  const Bytes in_ifd0 = test::tiff_with_exif(
      {}, {}, {test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1)});
  expect_nothing(read_bytes(in_ifd0));
}

// What the reader leaves unread in an honest block: entries past the 256th of a directory and
// lens models of more than 1,024 bytes.
TEST(ExifLens, reads_256_entries_of_a_directory_and_lens_models_of_1024_bytes) {
  auto focal_after = [](uint32_t entries_before) {
    std::vector<test::TiffField> fields;
    for (uint32_t i = 0; i < entries_before; ++i) {
      fields.push_back({static_cast<uint16_t>(0x9000 + i), test::kTypeShort, 1, {1, 0}});
    }
    fields.push_back(test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1));
    return test::tiff_with_exif(fields);
  };
  EXPECT_THAT(read_bytes(focal_after(255)).focal_length, Optional(50.0));
  EXPECT_EQ(read_bytes(focal_after(256)).focal_length, std::nullopt);

  auto lens_of_length = [](size_t length) {
    return test::tiff_with_exif(
        {test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1),
         test::ascii_field(test::kTagLensModel, std::string(length - 1, 'L') + '\0')});
  };
  EXPECT_THAT(read_bytes(lens_of_length(1024)).lens, Optional(std::string(1023, 'L')));
  const ExifLens too_long = read_bytes(lens_of_length(1025));
  EXPECT_EQ(too_long.lens, std::nullopt);
  EXPECT_THAT(too_long.focal_length, Optional(50.0));
}

TEST(ExifAsciiStrings, decodes_and_trims_each_string) {
  EXPECT_THAT(exif_ascii_strings({" a ", "\t\n", "\xE2\x82", "b\xC0\xAF"}),
              ::testing::ElementsAre("a", "", "\xEF\xBF\xBD", "b\xEF\xBF\xBD\xEF\xBF\xBD"));
  EXPECT_TRUE(exif_ascii_strings({}).empty());
}

// ---- Damaged and hostile input: two absent values, nothing on stderr, no crash, no hang ----

Bytes little_endian_tiff_header(uint32_t ifd0) {
  Bytes tiff = test::bytes_of(std::string_view("II*\0", 4));
  test::put_le(tiff, ifd0, 4);
  return tiff;
}

// A TIFF structure whose IFD0 at offset 8 holds only an Exif pointer to `exif_ifd` and links
// to `next_ifd`.
Bytes tiff_with_exif_pointer(uint32_t exif_ifd, uint32_t next_ifd) {
  Bytes tiff = little_endian_tiff_header(8);
  test::put_le(tiff, 1, 2);
  test::put_le(tiff, test::kTagExifIfd, 2);
  test::put_le(tiff, test::kTypeLong, 2);
  test::put_le(tiff, 1, 4);
  test::put_le(tiff, exif_ifd, 4);
  test::put_le(tiff, next_ifd, 4);
  return tiff;
}

// The Exif pointer leads back to IFD0, whose next-IFD link points to itself.
Bytes tiff_with_ifd_loop() { return tiff_with_exif_pointer(8, 8); }

// The Exif directory's LensModel claims far more bytes than the file has.
Bytes tiff_with_count_past_end() {
  test::TiffField lens = test::ascii_field(test::kTagLensModel, "EF 50mm lens text\0");
  lens.count = 0xFFFFFFF0u;
  test::TiffField focal = test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1);
  focal.count = 0x20000000u;
  return test::tiff_with_exif({focal, lens});
}

Bytes tiff_with_exif_pointer_past_end() { return tiff_with_exif_pointer(0x7FFFFFF0u, 0); }

// Replaces the 4 bytes at `at` with the big-endian `value`.
Bytes patched(Bytes bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
  return bytes;
}

size_t find(const Bytes& haystack, std::string_view needle) {
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  EXPECT_NE(it, haystack.end()) << needle;
  return static_cast<size_t>(it - haystack.begin());
}

struct DamagedCase {
  std::string name;
  Bytes file;
};

// Where the first entry of `tag` lies in a little-endian TIFF structure of the fixtures.
size_t entry_of(const Bytes& tiff, uint16_t tag) {
  const std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(tag & 0xFF),
                                        static_cast<uint8_t>(tag >> 8)};
  const auto it = std::search(tiff.begin(), tiff.end(), bytes.begin(), bytes.end());
  EXPECT_NE(it, tiff.end()) << tag;
  return static_cast<size_t>(it - tiff.begin());
}

// The little-endian TIFF structure with the value offset of `tag`'s entry replaced.
Bytes with_value_at(Bytes tiff, uint16_t tag, uint32_t offset) {
  const size_t at = entry_of(tiff, tag) + 8;
  for (int i = 0; i < 4; ++i) tiff[at + i] = static_cast<uint8_t>(offset >> (8 * i));
  return tiff;
}

// Damage in a block whose other field is sound: the values of the block cannot be trusted, so
// neither is read.
std::vector<DamagedCase> damaged_blocks() {
  const Bytes tiff = test::lens_tiff(std::string_view("EF 50mm\0", 8), 50, 1);
  const auto size = static_cast<uint32_t>(tiff.size());
  const uint32_t exif_directory = static_cast<uint32_t>(entry_of(tiff, test::kTagFocalLength) - 2);
  Bytes cut_directory = tiff;  // the Exif directory claims 200 entries of which 2 are there
  cut_directory[exif_directory] = 200;
  // A lens text too long for the 8 bytes of a BigTIFF entry's value field.
  const Bytes big = test::lens_tiff(std::string_view("EF 50mm f/1.8\0", 14), 50, 1, {false, true});
  const size_t lens_entry = entry_of(big, test::kTagLensModel);
  auto big_patched = [](Bytes bytes, size_t at, uint64_t value) {
    test::Order{}.patch(bytes, at, value, 8);
    return bytes;
  };
  const Bytes with_orientation =
      test::tiff_with_exif({test::rational_field(test::kTagFocalLength, test::kTypeRational, 50, 1),
                            test::ascii_field(test::kTagLensModel, "EF 50mm\0")},
                           {}, {test::rational_field(0x0112, test::kTypeRational, 6, 1)});
  return {
      {"LensModel past the block", with_value_at(tiff, test::kTagLensModel, size)},
      {"LensModel running past the block", with_value_at(tiff, test::kTagLensModel, size - 4)},
      {"LensModel past the APP1 segment, inside the file",
       test::jpeg_with_exif(with_value_at(tiff, test::kTagLensModel, size))},
      {"LensModel inside its own directory",
       with_value_at(tiff, test::kTagLensModel, exif_directory + 2)},
      {"FocalLength past the block", with_value_at(tiff, test::kTagFocalLength, 0xFFFFFF00u)},
      // Read there, its own entry's tag and type made 365066 mm.
      {"FocalLength on its own entry",
       with_value_at(tiff, test::kTagFocalLength, exif_directory + 2)},
      {"FocalLength on its directory's next link",
       with_value_at(tiff, test::kTagFocalLength, exif_directory + 2 + 2 * 12)},
      {"FocalLength in the header", with_value_at(tiff, test::kTagFocalLength, 0)},
      {"Exif directory in the header", with_value_at(tiff, test::kTagExifIfd, 4)},
      {"Exif directory cut short", cut_directory},
      {"Orientation of IFD0 past the block", with_value_at(with_orientation, 0x0112, 0xFFFFFF00u)},
      // BigTIFF's counts and offsets of 64 bits, far past any file.
      {"BigTIFF LensModel of 2^62 bytes", big_patched(big, lens_entry + 4, uint64_t{1} << 62)},
      // 2^61 values of 8 bytes overflow 64 bits to none at all.
      {"BigTIFF FocalLength of 2^61 values",
       big_patched(big, entry_of(big, test::kTagFocalLength) + 4, uint64_t{1} << 61)},
      {"BigTIFF LensModel past 4 GiB", big_patched(big, lens_entry + 12, uint64_t{1} << 33)},
      {"BigTIFF Exif directory of 2^40 entries",
       big_patched(big, entry_of(big, test::kTagFocalLength) - 8, uint64_t{1} << 40)},
  };
}

std::vector<DamagedCase> damaged_files() {
  const Bytes tiff = test::lens_tiff(std::string_view("EF 50mm\0", 8), 50, 1);
  const Bytes big_tiff = test::lens_tiff(std::string_view("EF 50mm\0", 8), 50, 1, {false, true});
  const Bytes heif = test::heif_with_exif(tiff);
  const Bytes idat = test::heif_with_exif_in_idat(tiff);
  // Offsets of the box sizes ("size" is the 4 bytes before the type).
  const size_t meta = find(heif, "meta") - 4;
  const size_t iinf = find(heif, "iinf") - 4;
  const size_t iloc = find(heif, "iloc") - 4;
  const size_t iloc_fields = iloc + 12;  // after size, type, version and flags
  const size_t item_count = iloc_fields + 2;
  const size_t extent_offset = item_count + 10;
  const size_t payload = find(heif, "mdat") + 4;
  const size_t idat_extent_offset = find(idat, "iloc") + 20;

  Bytes largesize = heif;  // meta with a 64-bit size far past the end of the file
  largesize.insert(largesize.begin() + static_cast<ptrdiff_t>(meta + 8), 8, 0xFF);
  largesize = patched(largesize, meta, 1);

  return {
      {"zero-length", {}},
      {"one byte", {0xFF}},
      {"text file", test::bytes_of("just some text, not an image")},
      {"BMP", test::bytes_of("BM\x36\0\0\0\0\0\0\0\x36\0\0\0")},
      {"GIF", test::bytes_of("GIF89a\1\0\1\0\0\0\0;")},
      {"JPEG without EXIF", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"JPEG with a segment past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x'}},
      {"TIFF header only", little_endian_tiff_header(8)},
      {"TIFF with an IFD loop", tiff_with_ifd_loop()},
      {"TIFF with counts past the end", tiff_with_count_past_end()},
      {"TIFF with the Exif pointer past the end", tiff_with_exif_pointer_past_end()},
      {"BigTIFF whose offsets are not of 8 bytes", patched(big_tiff, 4, 0x04000000u)},
      {"JPEG with an IFD loop", test::jpeg_with_exif(tiff_with_ifd_loop())},
      {"PNG with counts past the end", test::png_with_exif(tiff_with_count_past_end())},
      {"WebP with an IFD loop", test::webp_with_exif(tiff_with_ifd_loop())},
      {"HEIF meta larger than the file", patched(heif, meta, 0xFFFFFFF0u)},
      {"HEIF meta smaller than its header", patched(heif, meta, 4)},
      {"HEIF meta with a 64-bit size past the end", largesize},
      {"HEIF iinf larger than meta", patched(heif, iinf, 0x7FFFFFFFu)},
      {"HEIF iinf of size zero, hiding iloc", patched(heif, iinf, 0)},
      {"HEIF iloc with 4 billion items", patched(heif, item_count, 0xFFFF0000u)},
      {"HEIF extent past the end", patched(heif, extent_offset, 0xFFFFFF00u)},
      {"HEIF extent longer than the file", patched(heif, extent_offset + 4, 0x7FFFFFFFu)},
      {"HEIF idat extent past idat", patched(idat, idat_extent_offset, 0x10000u)},
      {"HEIF TIFF header offset past the item", patched(heif, payload, 0xFFFFFFF0u)},
      {"HEIF Exif item of an IFD loop", test::heif_with_exif(tiff_with_ifd_loop())},
      {"HEIF ftyp only", test::heif_ftyp()},
  };
}

TEST(ExifLens, damaged_or_hostile_files_give_nothing_quietly) {
  std::vector<DamagedCase> cases = damaged_files();
  for (DamagedCase& block : damaged_blocks()) cases.push_back(std::move(block));
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const ExifLens found = read_bytes(c.file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    expect_nothing(found);
  }
}

// Directories chained or nested tens of thousands deep, in a TIFF file and in each container
// that carries an EXIF block (a JPEG segment holds at most 64 KB of it), and PNG text chunks
// that inflate to 256 MiB: the reader and the decoder follow them only so far, without deep
// recursion, within the bound every file keeps.
// A 1x1 PNG with a chunk of `type` whose payload is `prefix` and 256 MiB of zeros compressed.
Bytes text_bomb_png(std::string_view type, std::string_view prefix) {
  Bytes payload(prefix.begin(), prefix.end());
  const Bytes bomb = test::zlib_of_zeros(uint64_t{256} << 20);
  payload.insert(payload.end(), bomb.begin(), bomb.end());
  return test::png_with_chunk(type, payload);
}

TEST(ExifLens, long_and_deep_directory_chains_and_text_bombs_stay_bounded) {
  const uint32_t kTagImageWidth = 256;
  struct Case {
    std::string name;
    Bytes file;
  };
  const Bytes chained = test::tiff_with_directories(50'000, kTagImageWidth);
  const Bytes nested = test::tiff_with_directories(50'000, test::kTagSubIfds);
  const Bytes nested_small = test::tiff_with_directories(3'500, test::kTagSubIfds);
  const Case cases[] = {
      {"chained.tif", chained},
      {"nested.tif", nested},
      {"nested.jpg", test::jpeg_with_exif(nested_small)},
      {"nested.png", test::png_with_exif(nested)},
      {"nested.webp", test::webp_with_exif(nested)},
      {"nested.heic", test::heif_with_exif(nested)},
      {"ztxt.png", text_bomb_png("zTXt", std::string_view("Raw profile type exif\0\0", 23))},
      {"itxt.png", text_bomb_png("iTXt", std::string_view("XML:com.adobe.xmp\0\1\0\0\0", 22))},
  };
  const std::filesystem::path dir = test::unique_temp_dir("exif-chains");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()),
               static_cast<std::streamsize>(c.file.size()));
    const test::BoundedRun run = test::run_bounded([&] {
      const ExifLens found = read_exif_lens(path);
      (void)decode_image(path);
      return std::string(found.lens || found.focal_length ? "found" : "");
    });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.output, "");
    EXPECT_LT(run.peak_mib, test::kMaxPeakMiB);
    EXPECT_LT(run.cpu_seconds, test::max_cpu_seconds());
  }
  std::filesystem::remove_all(dir);
}

// Fields by the hundred that all claim the same megabyte, in every format that carries EXIF, an
// HEIF Exif item that lists the same bytes sixteen times, sixty ICC profiles of 16 MiB each: the
// lens read and the decode copy no value but the three fields', inflate nothing, and still find
// the lens beyond them (an Exif item joined to more than any EXIF block is refused).
TEST(ExifLens, metadata_claiming_far_more_than_the_file_holds_stays_bounded) {
  const std::filesystem::path dir = test::unique_temp_dir("exif-hostile");
  for (const test::HostileMetadataFile& c : test::hostile_metadata_files()) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 1u << 20);
    const std::filesystem::path path = dir / c.name;
    test::write_bytes(path, c.bytes);
    const test::BoundedRun run = test::run_bounded([&] {
      const ExifLens found = read_exif_lens(path);
      (void)decode_image(path);
      return found.lens.value_or("");
    });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.output, c.lens.value_or(""));
    EXPECT_LT(run.peak_mib, test::kMaxPeakMiB);
    EXPECT_LT(run.cpu_seconds, test::max_cpu_seconds());
  }
  std::filesystem::remove_all(dir);
}

// Every cut of `file` before the end of the TIFF structure `tiff` inside it reads quietly, and
// a lens found there is whole.
void expect_truncations_safe(const std::string& name, const Bytes& file, const Bytes& tiff) {
  // Cut before the end of the TIFF structure's last byte, the lens text cannot be whole.
  const size_t tiff_end =
      static_cast<size_t>(std::search(file.begin(), file.end(), tiff.begin(), tiff.end()) -
                          file.begin()) +
      tiff.size();
  for (size_t length = 0; length < tiff_end; ++length) {
    SCOPED_TRACE(name + " cut at " + std::to_string(length));
    const ExifLens found = read_bytes(Bytes(file.begin(), file.begin() + length));
    if (found.lens) {
      EXPECT_EQ(*found.lens, "EF 50mm");
    }
  }
}

TEST(ExifLens, every_truncation_of_a_good_file_is_safe) {
  for (const test::Order layout : {test::Order{}, test::Order{false, true}}) {
    const Bytes tiff = test::lens_tiff(std::string_view("EF 50mm\0", 8), 50, 1, layout);
    for (const ContainerCase& container : every_container()) {
      expect_truncations_safe(container.name + (layout.big_tiff ? " of BigTIFF" : ""),
                              container.wrap(tiff), tiff);
    }
  }
}

// ---- Files written by exiftool --------------------------------------------------------------

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct ExiftoolCase {
  std::string format;  // ImageMagick output format
  std::string lens_argument;
  std::string focal_argument;
  std::optional<std::string> lens;
  std::optional<double> focal_length;
};

TEST(ExifLens, reads_files_written_by_exiftool) {
  if (run("command -v exiftool") != 0 || run("command -v convert") != 0) {
    GTEST_SKIP() << "exiftool or ImageMagick convert is not installed (scripts/bootstrap "
                    "installs libimage-exiftool-perl and imagemagick)";
  }
  const auto dir = test::unique_temp_dir("exif-tool");
  const std::vector<ExiftoolCase> cases = {
      {"jpg", "  EF24-70mm f/2.8L II USM ", "35.5", "EF24-70mm f/2.8L II USM", 35.5},
      {"jpg", "----", "0", std::nullopt, std::nullopt},
      {"png", "XF23mmF1.4 R", "23", "XF23mmF1.4 R", 23.0},
      {"tif", "FE 85mm F1.8", "85", "FE 85mm F1.8", 85.0},
      {"webp", "NIKKOR Z 50mm f/1.8 S", "50", "NIKKOR Z 50mm f/1.8 S", 50.0},
  };
  int index = 0;
  for (const ExiftoolCase& c : cases) {
    SCOPED_TRACE(c.format + " " + c.lens_argument);
    const std::string path = (dir / ("photo" + std::to_string(index++) + "." + c.format)).string();
    if (run("convert -size 16x16 xc:steelblue '" + path + "'") != 0) {
      ADD_FAILURE() << "convert could not write " << c.format;
      continue;
    }
    ASSERT_EQ(run("exiftool -q -overwrite_original '-LensModel=" + c.lens_argument +
                  "' -FocalLength=" + c.focal_argument + " '" + path + "'"),
              0);
    const ExifLens found = read_exif_lens(path);
    EXPECT_EQ(found.lens, c.lens);
    EXPECT_EQ(found.focal_length, c.focal_length);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn
