#include "image/image_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bounded_run.h"
#include "bounded_wait.h"
#include "exif_fixtures.h"
#include "hostile_images.h"
#include "image_fixtures.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::convert_to;

class ImageDecode : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::unique_temp_dir("decode"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name) const { return dir_ / name; }

  fs::path dir_;
};

// The first pixel as 8-bit RGB.
std::array<int, 3> first_rgb(const Image& image) {
  auto rgb = to_rgb8(image);
  EXPECT_TRUE(rgb.ok());
  return {rgb->samples8[0], rgb->samples8[1], rgb->samples8[2]};
}

void expect_near_rgb(const std::array<int, 3>& got, const std::array<int, 3>& want) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12) << "channel " << c;
}

TEST_F(ImageDecode, decodes_every_supported_format_by_extension) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    uint8_t channels;
  };
  const Case cases[] = {
      {"red.jpg", {"-size", "8x6", "xc:red"}, 3},
      {"RED.JPEG", {"-size", "8x6", "xc:red"}, 3},
      {"red.png", {"-size", "8x6", "xc:red", "PNG24:"}, 3},
      {"red.gif", {"-size", "8x6", "xc:red"}, 4},
      {"red.bmp", {"-size", "8x6", "xc:red", "-type", "TrueColor"}, 3},
      // OS/2 1.x header: 16-bit sizes and no compression field.
      {"os2.bmp", {"-size", "8x6", "xc:red", "-type", "TrueColor", "BMP2:"}, 3},
      {"os2-palette.bmp", {"-size", "8x6", "xc:red", "-type", "Palette", "BMP2:"}, 3},
      {"red.tif", {"-size", "8x6", "xc:red", "-type", "TrueColor"}, 3},
      {"red.TIFF", {"-size", "8x6", "xc:red", "-alpha", "on", "-type", "TrueColorAlpha"}, 4},
      {"red.webp", {"-size", "8x6", "xc:red", "-define", "webp:lossless=true"}, 3},
      {"grey.jpg", {"-size", "8x6", "xc:gray50", "-colorspace", "Gray"}, 1},
      {"cmyk.jpg", {"-size", "8x6", "xc:red", "-colorspace", "CMYK"}, 3},
      {"cmyk.tif", {"-size", "8x6", "xc:red", "-colorspace", "CMYK", "-depth", "8"}, 3},
      {"palette.png", {"-size", "8x6", "xc:red", "PNG8:"}, 3},
      {"alpha.png", {"-size", "8x6", "xc:red", "-alpha", "on", "PNG32:"}, 4},
      {"interlaced.png", {"-size", "8x6", "xc:red", "-interlace", "PNG", "PNG24:"}, 3},
      {"progressive.jpg", {"-size", "8x6", "xc:red", "-interlace", "JPEG"}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::string out = file(c.name).string();
    if (!args.empty() && args.back().back() == ':') {  // a format prefix such as PNG24:
      out = args.back() + out;
      args.pop_back();
    }
    ASSERT_TRUE(test::run_convert([&] {
      auto all = args;
      all.push_back(out);
      return all;
    }()));
    auto decoded = decode_image(file(c.name));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->image.width, 8u) << c.name;
    EXPECT_EQ(decoded->image.height, 6u) << c.name;
    EXPECT_EQ(decoded->image.channels, c.channels) << c.name;
    EXPECT_EQ(decoded->full_width, 8u);
    if (c.name.rfind("grey", 0) != 0) expect_near_rgb(first_rgb(decoded->image), {255, 0, 0});
  }
}

// 16-bit samples are rounded to 8 bits by every decoder that meets them: 50% (32768 of 65535)
// gives 128.
TEST_F(ImageDecode, sixteen_bit_files_are_rounded_to_eight_bits) {
  struct Case {
    std::string output;  // ImageMagick's format prefix and our file name
    std::string name;
    std::vector<std::string> extra;
    uint8_t channels;
  };
  const Case cases[] = {
      {"PNG48:", "rgb.png", {}, 3},
      {"PNG64:", "rgba.png", {"-alpha", "set"}, 4},
      {"PNG:", "grey.png", {"-colorspace", "Gray"}, 1},
      {"PNG:", "interlaced.png", {"-interlace", "PNG"}, 3},
      {"TIFF:", "rgb.tif", {}, 3},
      {"TIFF:", "grey.tif", {"-colorspace", "Gray"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-size", "4x3", "xc:rgb(100%,50%,0%)"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-depth", "16"});
    convert_to(c.output + file(c.name).string(), args);
    auto decoded = decode_image(file(c.name));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->image.bit_depth, 8);
    EXPECT_EQ(decoded->image.channels, c.channels);
    if (c.channels >= 3) {
      EXPECT_EQ(decoded->image.samples8[0], 255);
      EXPECT_EQ(decoded->image.samples8[1], 128);
      EXPECT_EQ(decoded->image.samples8[2], 0);
    }
  }
}

TEST_F(ImageDecode, animated_gif_yields_its_first_frame) {
  convert_to(file("anim.gif"), {"-size", "4x4", "xc:blue", "xc:red", "xc:lime", "-loop", "0"});
  auto decoded = decode_image(file("anim.gif"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  expect_near_rgb(first_rgb(decoded->image), {0, 0, 255});
  EXPECT_EQ(decoded->image.samples8[3], 255);
}

TEST_F(ImageDecode, jpeg_reduces_while_decoding_but_still_covers_the_box) {
  convert_to(file("big.jpg"), {"-size", "2000x1500", "gradient:white-black"});
  auto full = decode_image(file("big.jpg"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->image.width, 2000u);
  auto covering = decode_image_covering(file("big.jpg"), {360, 360});
  ASSERT_TRUE(covering.ok()) << covering.error();
  // 1/8 would give 250x188, too small for 360x270; 2/8 is the smallest scale that covers it.
  EXPECT_EQ(covering->image.width, 500u);
  EXPECT_EQ(covering->image.height, 375u);
  EXPECT_EQ(covering->full_width, 2000u);
  EXPECT_EQ(covering->full_height, 1500u);
  auto small_box = decode_image_covering(file("big.jpg"), {100, 100});
  ASSERT_TRUE(small_box.ok());
  EXPECT_EQ(small_box->image.width, 250u);
}

// Every bad input is an error text: no crash, no abort, no hang and nothing on stderr.
TEST_F(ImageDecode, bad_input_fails_with_an_error_and_prints_nothing) {
  convert_to(file("good.jpg"), {"-size", "64x48", "plasma:fractal"});
  convert_to(file("good.png"), {"-size", "64x48", "plasma:fractal"});
  convert_to(file("good.gif"), {"-size", "64x48", "plasma:fractal"});
  convert_to(file("good.bmp"), {"-size", "64x48", "plasma:fractal"});
  convert_to(file("good.tif"), {"-size", "64x48", "plasma:fractal"});
  convert_to(file("good.webp"), {"-size", "64x48", "plasma:fractal"});

  std::vector<fs::path> bad;
  for (const char* ext : {"jpg", "png", "gif", "bmp", "tif", "webp"}) {
    const fs::path good = file(std::string("good.") + ext);
    const auto size = fs::file_size(good);
    bad.push_back(test::truncated_copy(good, file(std::string("half.") + ext), size / 2));
    bad.push_back(test::truncated_copy(good, file(std::string("head.") + ext), 20));
    bad.push_back(test::truncated_copy(good, file(std::string("empty.") + ext), 0));
    test::write_bytes(file(std::string("noise.") + ext), std::vector<uint8_t>(300, 0x5a));
    bad.push_back(file(std::string("noise.") + ext));
  }
  fs::copy_file(file("good.png"), file("png_named.jpg"));
  bad.push_back(file("png_named.jpg"));
  fs::copy_file(file("good.jpg"), file("jpeg_named.png"));
  bad.push_back(file("jpeg_named.png"));
  fs::copy_file(file("good.png"), file("photo.heic"));
  bad.push_back(file("photo.heic"));
  bad.push_back(file("missing.jpg"));
  bad.push_back(dir_);  // a folder

  std::vector<uint8_t> png = test::read_bytes(file("good.png"));
  test::patch_png_size(png, 100'000, 100'000);
  test::write_bytes(file("huge.png"), png);
  bad.push_back(file("huge.png"));
  std::vector<uint8_t> jpeg = test::read_bytes(file("good.jpg"));
  test::patch_jpeg_size(jpeg, 65'000, 65'000);
  test::write_bytes(file("huge.jpg"), jpeg);
  bad.push_back(file("huge.jpg"));
  std::vector<uint8_t> bmp = test::read_bytes(file("good.bmp"));
  test::put_le(bmp, 18, 100'000, 4);
  test::put_le(bmp, 22, 100'000, 4);
  test::write_bytes(file("huge.bmp"), bmp);
  bad.push_back(file("huge.bmp"));
  bmp = test::read_bytes(file("good.bmp"));
  test::put_le(bmp, 30, 0xffffffff, 4);  // no compression kind
  test::write_bytes(file("compression.bmp"), bmp);
  bad.push_back(file("compression.bmp"));
  std::vector<uint8_t> gif = test::read_bytes(file("good.gif"));
  test::put_le(gif, 6, 65'535, 2);  // logical screen 65535 x 65535
  test::put_le(gif, 8, 65'535, 2);
  test::write_bytes(file("huge.gif"), gif);
  bad.push_back(file("huge.gif"));

  for (const fs::path& path : bad) {
    testing::internal::CaptureStderr();
    auto decoded = decode_image(path);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decoded.ok()) << path;
    if (!decoded.ok()) {
      EXPECT_FALSE(decoded.error().empty()) << path;
    }
    EXPECT_EQ(printed, "") << path;
  }
}

TEST_F(ImageDecode, names_the_cause_of_common_failures) {
  fs::copy_file(convert_to(file("a.png"), {"-size", "4x4", "xc:red"}), file("a.jpg"));
  test::write_bytes(file("b.heic"), {1, 2, 3});
  std::vector<uint8_t> png = test::read_bytes(file("a.png"));
  test::patch_png_size(png, 30'000, 30'000);
  test::write_bytes(file("huge.png"), png);

  EXPECT_NE(decode_image(file("a.jpg")).error().find("JPEG"), std::string::npos);
  EXPECT_NE(decode_image(file("b.heic")).error().find("heic"), std::string::npos);
  EXPECT_NE(decode_image(file("huge.png")).error().find("too large"), std::string::npos);
  EXPECT_NE(decode_image(file("none.png")).error().find("No such file"), std::string::npos);
}

TEST_F(ImageDecode, animated_webp_is_refused) {
  convert_to(file("anim.webp"), {"-size", "4x4", "xc:blue", "xc:red", "-loop", "0"});
  auto decoded = decode_image(file("anim.webp"));
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().find("animated"), std::string::npos) << decoded.error();
}

// Files of a few hundred bytes or less whose headers claim images of up to 200 megapixels:
// each is refused before the decoder reserves (or allocates) anything image-sized.
TEST_F(ImageDecode, tiny_files_claiming_huge_images_reserve_nothing) {
  std::vector<uint8_t> jpeg =
      test::read_bytes(convert_to(file("s.jpg"), {"-size", "16x16", "xc:red"}));
  test::patch_jpeg_size(jpeg, 14'000, 14'000);
  std::vector<uint8_t> png =
      test::read_bytes(convert_to(file("s.png"), {"-size", "1x1", "xc:red"}));
  test::patch_png_size(png, 14'000, 14'000);
  std::vector<uint8_t> bmp =
      test::read_bytes(convert_to(file("s.bmp"), {"-size", "1x1", "xc:red", "-type", "TrueColor"}));
  test::put_le(bmp, 18, 14'000, 4);
  test::put_le(bmp, 22, 14'000, 4);
  // A strip whose byte count claims a gigabyte the file does not have.
  std::vector<uint8_t> beyond = test::claiming_tiff(15'000, 12'000, 5, 1);
  test::put_le(beyond, 10 + 8 * 12 + 8, 1u << 30, 4);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  // TIFF compressions: 1 none, 32773 PackBits, 5 LZW, 8 deflate.
  const Case cases[] = {
      {"plain.tif", test::claiming_tiff(15'000, 12'000, 1, 1)},
      {"packbits.tif", test::claiming_tiff(15'000, 12'000, 32773, 1)},
      {"lzw.tif", test::claiming_tiff(15'000, 12'000, 5, 1)},
      {"deflate.tif", test::claiming_tiff(15'000, 12'000, 8, 1)},
      {"beyond-file.tif", beyond},
      {"lossless.webp", test::claiming_webp(16'384, 12'000, 70, 70)},
      {"cut-chunk.webp", test::claiming_webp(1'000, 1'000, 70, 1'000'000)},
      {"screen.gif", test::claiming_gif(14'000, 14'000)},
      {"claims.jpg", jpeg},
      {"claims.png", png},
      {"claims.bmp", bmp},
  };
  std::vector<fs::path> paths;
  for (const Case& c : cases) {
    test::write_bytes(file(c.name), c.bytes);
    paths.push_back(file(c.name));
  }
  // Eight at once, as the prewarm, requests and the duplicate finder would decode them.
  DecodeBudget budget(kDecodeBudgetBytes);
  std::vector<std::optional<Result<DecodedImage>>> results(paths.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
          results[i].emplace(decode_image(paths[i], budget));
        }
      });
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(results[i].has_value());
    EXPECT_FALSE(results[i]->ok()) << paths[i];
  }
  // Only the files' own bytes were held, while they were read.
  EXPECT_LT(budget.usage().peak, 1u << 20);
  EXPECT_NE(decode_image(file("plain.tif")).error().find("too little data"), std::string::npos);
  EXPECT_NE(decode_image(file("cut-chunk.webp")).error().find("truncated"), std::string::npos);
}

// Flat pictures compress best of all; the bounds above must leave every real one alone.
TEST_F(ImageDecode, flat_images_at_their_best_compression_still_decode) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"flat.jpg", {"-size", "3000x2000", "xc:gray50"}},
      {"flat-grey.jpg", {"-size", "3000x2000", "xc:gray50", "-colorspace", "Gray"}},
      {"flat.png", {"-size", "3000x2000", "xc:gray50"}},
      {"flat-deep.png", {"-size", "3000x2000", "xc:gray50", "-depth", "16"}},
      {"flat-rle.bmp", {"-size", "3000x2000", "xc:gray50", "-colors", "2", "-compress", "RLE"}},
      {"flat-mono.png", {"-size", "3000x2000", "xc:white", "-monochrome"}},
      {"flat.gif", {"-size", "3000x2000", "xc:gray50"}},
      {"flat-lzw.tif", {"-size", "3000x2000", "xc:gray50", "-compress", "LZW"}},
      {"flat-zip.tif", {"-size", "3000x2000", "xc:gray50", "-compress", "Zip"}},
      {"flat-g4.tif", {"-size", "3000x2000", "xc:white", "-monochrome", "-compress", "Group4"}},
      {"flat.webp", {"-size", "3000x2000", "xc:gray50", "-define", "webp:lossless=true"}},
      {"flat-lossy.webp", {"-size", "3000x2000", "xc:gray50"}},
  };
  for (const auto& [name, args] : cases) {
    convert_to(file(name), args);
    auto decoded = decode_image(file(name));
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->image.width, 3000u) << name;
  }
}

TEST_F(ImageDecode, the_budget_share_covers_the_image_and_lives_with_it) {
  convert_to(file("p.png"), {"-size", "64x48", "plasma:fractal"});
  DecodeBudget budget(kDecodeBudgetBytes);
  {
    auto decoded = decode_image(file("p.png"), budget);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_GE(budget.usage().held, decoded->image.samples8.size() + fs::file_size(file("p.png")));
    EXPECT_EQ(decoded->memory.bytes(), budget.usage().held);
  }
  EXPECT_EQ(budget.usage().held, 0u);
}

// A decode whose share does not fit waits for the memory another decode holds, holding
// nothing itself: neither before its file is read nor once its header has told it the rest,
// when it gives back the bytes it read and starts again.
TEST_F(ImageDecode, decodes_over_the_budget_wait_for_memory_to_be_released) {
  for (const char* name : {"p.jpg", "p.png", "p.tif", "p.webp", "p.gif", "p.bmp"}) {
    convert_to(file(name), {"-size", "64x48", "plasma:fractal"});
    uint64_t share = 0;
    {
      DecodeBudget roomy(kDecodeBudgetBytes);
      auto probe = decode_image(file(name), roomy);
      ASSERT_TRUE(probe.ok()) << probe.error();
      share = probe->memory.bytes();
    }
    ASSERT_GT(share, 0u);
    const uint64_t file_size = fs::file_size(file(name));
    // What another decode holds: all of the budget, or all but room for the file's bytes.
    for (const uint64_t other : {share, share - file_size}) {
      SCOPED_TRACE(std::string(name) + (other == share ? ", waits to read" : ", reads first"));
      DecodeBudget budget(share);
      std::atomic<bool> done{false};
      std::jthread second;  // joined after `held` has gone, also when an assertion fails
      DecodeReservation held = budget.reserve(other);
      second = std::jthread([&] {
        EXPECT_TRUE(decode_image(file(name), budget).ok());
        done = true;
      });
      ASSERT_TRUE(test::wait_for_state([&] { return budget.usage().waiting == 1; }));
      EXPECT_FALSE(done);
      EXPECT_EQ(budget.usage().held, other);
      held = DecodeReservation();
      ASSERT_TRUE(test::wait_for_state([&] { return done.load(); }));
      EXPECT_EQ(budget.usage().peak, share);
    }
  }
}

// Crafted files of every kind that once cost gigabytes or minutes: a chunk that claims 2 GiB,
// compressed text or profiles that inflate to far more than the file, images that their data
// cannot fill (counted per format, shared strips once), a JPEG of hundreds of scans. Each is
// refused with an error, or decoded where it is an honest picture, within the bound every
// file keeps; measured in a child process by the kernel's accounting.
TEST_F(ImageDecode, hostile_files_keep_the_memory_and_processor_bounds) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string error;  // a part of the error text; empty: the file decodes
  };
  std::vector<Case> cases;
  // Chunks whose length field claims 2^31 - 1 bytes that the 41-byte file does not have.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf"}) {
    std::vector<uint8_t> png = test::png_file(1, 1, 8, 0, {});
    const std::vector<uint8_t> header = test::png_chunk(type, {}, 0x7fffffff);
    png.insert(png.end(), header.begin(), header.begin() + 8);
    cases.push_back({std::string("claims-") + type + ".png", png, "PNG:"});
  }
  // Compressed chunks that inflate to 256 MiB: skipped unread, the picture decodes.
  const std::vector<uint8_t> bomb = test::zlib_of_zeros(uint64_t{256} << 20);
  auto with_prefix = [&](std::string_view prefix) {
    std::vector<uint8_t> payload(prefix.begin(), prefix.end());
    payload.insert(payload.end(), bomb.begin(), bomb.end());
    return payload;
  };
  using namespace std::string_view_literals;
  for (const auto& [type, prefix] :
       {std::pair{"zTXt", "Comment\0\0"sv}, std::pair{"iTXt", "Comment\0\1\0\0\0"sv},
        std::pair{"iCCP", "icc\0\0"sv}}) {
    const std::string name = std::string(type) + "-bomb.png";
    cases.push_back({name, test::png_with_chunk(type, with_prefix(prefix)), ""});
  }
  // A 16-bit RGBA image of 144 megapixels over 20 KB of image data: enough at one bit per
  // pixel, far too little at 64.
  cases.push_back({"deep.png",
                   test::png_file(12'000, 12'000, 16, 6,
                                  {test::png_chunk("IDAT", test::zlib_of_zeros(20 << 20)),
                                   test::png_chunk("IEND", {})}),
                   "too little data"});
  // An honest flat RGBA picture of 100 megapixels in 390 KB: more than a file that small may
  // cost.
  cases.push_back({"flat-huge.png",
                   test::png_file(10'000, 10'000, 8, 6,
                                  {test::png_chunk("IDAT", test::zlib_of_zeros(40'001ull * 10'000)),
                                   test::png_chunk("IEND", {})}),
                   "too much for a file"});
  // A thousand strips that all point at the same 180 KB, which hold one strip's rows.
  cases.push_back({"shared-strips.tif", test::shared_strip_tiff(15'000, 12'000, 1'000, 180'000),
                   "too little data"});
  // Image data that deflate (1032:1), JPEG (1024:1) and ZSTD cannot honestly expand to 180 MB.
  cases.push_back(
      {"deflate.tif", test::claiming_tiff(15'000, 12'000, 8, 120'000), "too little data"});
  cases.push_back({"jpeg.tif", test::claiming_tiff(15'000, 12'000, 7, 20'000), "too little data"});
  cases.push_back(
      {"zstd.tif", test::claiming_tiff(15'000, 12'000, 50000, 9'000), "too much for a file"});
  // A 1x1 picture beside a thousand fields that all claim the same 960 KB.
  cases.push_back({"shared-fields.tif", test::tiff_of_shared_values(2, 1'000, 960'000),
                   "claim more bytes than it holds"});
  // 199 megapixels of RLE in 50 KB of runs, and in none at all.
  std::vector<uint8_t> runs;
  for (int i = 0; i < 25'000; ++i) runs.insert(runs.end(), {255, 1});
  cases.push_back({"runs.bmp", test::rle_bmp(14'100, 14'100, runs), "too little data"});
  cases.push_back({"no-runs.bmp", test::rle_bmp(14'100, 14'100, {0, 1}), "too little data"});
  // A 196-megapixel GIF screen over 60 KB of LZW data.
  cases.push_back({"screen.gif", test::gif_with_data(14'000, 14'000, 60'000), "too little data"});
  // A lossless WebP of 196 megapixels in 2 KB.
  cases.push_back(
      {"lossless.webp", test::claiming_webp(16'384, 12'000, 2'000, 2'000), "too much for a file"});
  // JPEGs padded with a 60 KB comment that claim 196 megapixels.
  const std::vector<uint8_t> small_jpeg =
      test::read_bytes(convert_to(file("small.jpg"), {"-size", "16x16", "xc:red"}));
  const std::vector<uint8_t> small_progressive = test::read_bytes(
      convert_to(file("small-p.jpg"), {"-size", "16x16", "xc:red", "-interlace", "JPEG"}));
  for (const auto& [name, jpeg] : {std::pair{"padded.jpg", small_jpeg},
                                   std::pair{"padded-progressive.jpg", small_progressive}}) {
    std::vector<uint8_t> padded = test::with_jpeg_comment(jpeg, 60'000);
    test::patch_jpeg_size(padded, 14'000, 14'000);
    cases.push_back({name, padded, "too little data"});
  }
  // Progressive JPEGs of 4 megapixels with 990 scans, and with 64.
  const std::vector<uint8_t> progressive = test::read_bytes(
      convert_to(file("p.jpg"), {"-size", "2000x2000", "gradient:red-blue", "-interlace", "JPEG"}));
  cases.push_back({"scans.jpg", test::with_repeated_scan(progressive, 990), "too many scans"});
  cases.push_back({"64-scans.jpg", test::with_repeated_scan(progressive, 64), ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_bytes(file(c.name), c.bytes);
    ASSERT_LT(c.bytes.size(), 1u << 20);
    const test::BoundedRun run = test::run_bounded([&] {
      auto decoded = decode_image(file(c.name));
      return decoded.ok() ? std::string() : decoded.error();
    });
    ASSERT_TRUE(run.exited);
    if (c.error.empty()) {
      EXPECT_EQ(run.output, "");
    } else {
      EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
    }
    EXPECT_LT(run.peak_mib, test::kMaxPeakMiB);
    EXPECT_LT(run.cpu_seconds, test::max_cpu_seconds());
  }
}

// A file far larger than any photo whose first bytes are not its format's: refused before the
// rest is read.
TEST_F(ImageDecode, a_large_file_of_the_wrong_kind_is_not_read_whole) {
  for (const char* name : {"big.png", "big.jpg", "big.gif", "big.bmp", "big.tif", "big.webp"}) {
    SCOPED_TRACE(name);
    {
      std::ofstream out(file(name), std::ios::binary);
      out << "not an image";
    }
    fs::resize_file(file(name), uint64_t{1} << 30);  // sparse: no disk is used
    const test::BoundedRun run = test::run_bounded([&] {
      auto decoded = decode_image(file(name));
      return decoded.ok() ? std::string() : decoded.error();
    });
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.output.find("not a"), std::string::npos) << run.output;
    EXPECT_LT(run.peak_mib, 16);
    fs::remove(file(name));
  }
}

}  // namespace
}  // namespace vorn
