/*
 * Generates image files, passes them to analyze_exposure and compares the two resulting flags,
 * rendered as short text, with the expected ones. A fixture gives each test its own temporary
 * directory and the helpers that write grey PNGs of exact values or solid pictures in many
 * formats. The grey PNGs pin the brightness levels and the share of pixels needed, and the solid
 * pictures and damaged files cover format handling. The last test puts analysis_image_path in
 * front of the analysis, so the path it picks decides which pixels are judged.
 */
#include "library/exposure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "library/thumbnail_cache.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::convert_to;

// Text makes a failed comparison readable: overexposed alone gives "over/-", neither flag gives
// "-/-".
std::string shown(ExposureFlags flags) {
  return std::string(flags.overexposed ? "over" : "-") + "/" + (flags.underexposed ? "under" : "-");
}

// GoogleTest builds a new fixture object for each test, so no files are shared between tests, and
// the destructor removes the directory even when an ASSERT ends a test early.
class Exposure : public ::testing::Test {
 protected:
  ~Exposure() override { fs::remove_all(dir_); }

  // A lossless 8-bit grey PNG of exactly these values, row by row.
  fs::path grey_png(const std::string& name, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& values) {
    const fs::path pgm = dir_ / (name + ".pgm");
    {
      // The inner scope closes the stream, so the PGM is fully flushed before convert_to reads it.
      std::ofstream out(pgm, std::ios::binary);
      // A binary PGM has one byte per pixel at a maximum of 255, starting right after the single
      // newline that ends the header. `values` must therefore hold width times height entries.
      out << "P5\n" << width << " " << height << "\n255\n";
      out.write(reinterpret_cast<const char*>(values.data()),
                static_cast<std::streamsize>(values.size()));
    }
    return convert_to(dir_ / (name + ".png"), {pgm.string()});
  }
  fs::path uniform_png(const std::string& name, uint8_t value) {
    return grey_png(name, 64, 48, std::vector<uint8_t>(64 * 48, value));
  }
  // A 32x24 image of one colour in the given output form ("x.jpg", "PNG48:x.png", ...).
  fs::path solid(const std::string& out, const std::string& colour,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-size", "32x24", "xc:" + colour};
    // The extra arguments follow the "xc:" source because convert applies an operator such as
    // -colorspace to images it has already read.
    args.insert(args.end(), extra.begin(), extra.end());
    // The format prefix has to stay in front of the full path: "PNG48:deep.png" yields the file
    // dir_/deep.png and the argument "PNG48:" followed by that path.
    const std::size_t colon = out.find(':');
    const fs::path file = dir_ / (colon == std::string::npos ? out : out.substr(colon + 1));
    args.push_back(colon == std::string::npos ? file.string()
                                              : out.substr(0, colon + 1) + file.string());
    // An ASSERT cannot be used in a function that returns a value, so after a failed conversion
    // the path is still returned and the caller's own check runs too.
    EXPECT_TRUE(test::run_convert(args)) << out;
    return file;
  }

  fs::path dir_ = test::unique_temp_dir("exposure");
};

// With one value throughout, the share is all or nothing and the level alone decides. The pairs
// 252/251 and 20/19 sit one step apart on either side of each limit.
TEST_F(Exposure, uniform_images_meet_the_bright_and_dark_levels_exactly) {
  const struct {
    uint8_t value;
    const char* flags;
  } cases[] = {{255, "over/-"}, {252, "over/-"}, {251, "-/-"},
               {20, "-/-"},     {19, "-/under"}, {0, "-/under"}};
  for (const auto& c : cases) {
    const fs::path file = uniform_png("u" + std::to_string(c.value), c.value);
    // The cast prints a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(shown(analyze_exposure(file)), c.flags) << int(c.value);
  }
}

TEST_F(Exposure, shares_are_strictly_above_one_fifth_at_256_by_256) {
  // 256x256 is analysed unchanged, so the counts below are exact: 13,107 of 65,536 values is
  // just under 0.2 and 13,108 just over.
  const struct {
    int bright;  // values of 255 first
    int dark;    // then values of 0
    // Fills the pixels left after `bright` and `dark`. In the last two cases those add up to
    // 65,536, so this value is never used.
    uint8_t rest;
    const char* flags;
  } cases[] = {
      {13107, 0, 128, "-/-"},      {13108, 0, 128, "over/-"}, {0, 13107, 159, "-/-"},
      {0, 13108, 159, "-/under"},  {0, 13108, 160, "-/-"},  // one value of 160 is enough to rule
                                                            // out underexposure
      {6554, 58982, 0, "-/-"},      // 10% white, 90% black: white rules out "under"
      {16384, 49152, 0, "over/-"},  // 25% white, 75% black
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<uint8_t> values(256 * 256, c.rest);
    std::fill_n(values.begin(), c.bright, uint8_t{255});
    // Dark values start where the bright ones end, so the sum of both counts must not exceed the
    // 65,536 elements or the fill would run past the vector.
    std::fill_n(values.begin() + c.bright, c.dark, uint8_t{0});
    const fs::path file = grey_png("share" + std::to_string(n++), 256, 256, values);
    EXPECT_EQ(shown(analyze_exposure(file)), c.flags)
        << c.bright << " bright, " << c.dark << " dark, rest " << int(c.rest);
  }
}

TEST_F(Exposure, unusual_but_valid_files_are_analysed_and_bad_ones_give_no_flags) {
  const fs::path white_png = solid("white.png", "white");
  const fs::path white_jpg = solid("white.jpg", "white");
  // Starts from a valid PNG so that the patched dimensions, not broken image data, are what sets
  // huge.png apart.
  std::vector<uint8_t> huge = test::read_bytes(white_png);
  test::patch_png_size(huge, 100000, 100000);
  test::write_bytes(dir_ / "huge.png", huge);
  test::write_bytes(dir_ / "empty.png", {});
  test::write_bytes(dir_ / "noise.tif", std::vector<uint8_t>(4096, 0x4d));
  test::write_bytes(dir_ / "noise.webp",
                    {'R', 'I', 'F', 'F', 0xff, 0xff, 0xff, 0x7f, 'W', 'E', 'B', 'P'});
  test::write_bytes(dir_ / "noise.gif", {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff});
  test::write_bytes(dir_ / "noise.bmp", {'B', 'M', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  // Here content and extension disagree, and no flags are expected although both pictures are
  // intact. WHITE.JPG below keeps matching content and differs in letter case alone, so it must
  // still be analysed.
  fs::copy_file(white_png, dir_ / "png-named.jpg");
  fs::copy_file(white_jpg, dir_ / "white.heic");
  fs::copy_file(white_jpg, dir_ / "WHITE.JPG");

  const struct {
    fs::path file;
    const char* flags;
  } cases[] = {
      // Decodable, so analysed like any photo.
      {white_jpg, "over/-"},
      {dir_ / "WHITE.JPG", "over/-"},
      {solid("PNG48:deep.png", "white"), "over/-"},
      {solid("cmyk.jpg", "white", {"-colorspace", "CMYK"}), "over/-"},
      {solid("PNG8:palette.png", "white"), "over/-"},
      {solid("grey.tif", "black", {"-colorspace", "Gray"}), "-/under"},
      {solid("white.webp", "white"), "over/-"},
      {solid("white.bmp", "white"), "over/-"},
      // The first frame of an animation decides.
      {convert_to(dir_ / "anim.gif", {"-size", "8x8", "xc:white", "xc:black", "-loop", "0"}),
       "over/-"},
      // Not decodable: no flags, never a failure.
      {dir_ / "missing.png", "-/-"},
      {dir_ / "empty.png", "-/-"},
      {test::truncated_copy(white_jpg, dir_ / "cut.jpg", fs::file_size(white_jpg) / 2), "-/-"},
      {test::truncated_copy(white_png, dir_ / "cut.png", fs::file_size(white_png) / 2), "-/-"},
      {dir_ / "huge.png", "-/-"},
      {dir_ / "png-named.jpg", "-/-"},
      {dir_ / "white.heic", "-/-"},
      {dir_ / "noise.tif", "-/-"},
      {dir_ / "noise.webp", "-/-"},
      {dir_ / "noise.gif", "-/-"},
      {dir_ / "noise.bmp", "-/-"},
  };
  // Capture starts after the inputs are made, so the check at the end concerns the analysis: even
  // undecodable files must not log a warning.
  test::LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(shown(analyze_exposure(c.file)), c.flags) << c.file.filename();
  }
  EXPECT_EQ(log.matching("WARN"), std::vector<std::string>{});
}

TEST_F(Exposure, a_cached_thumbnail_stands_in_for_the_photo_while_its_mtime_matches) {
  const fs::path photo = uniform_png("photo", 0);
  const fs::path folder = dir_ / "cache" / "thumbnails";
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  // The thumbnail's name is built from the photo's path and its modification time in whole
  // seconds, so the time is read from the file rather than assumed.
  const fs::path thumbnail =
      thumbnail_key(folder, photo.string(), static_cast<uint64_t>(info.st_mtim.tv_sec));
  fs::create_directories(folder);
  fs::copy_file(solid("bright.jpg", "white"), thumbnail);

  // A black photo whose cached thumbnail is white: the thumbnail is what gets analysed.
  ASSERT_EQ(analysis_image_path(folder, photo.string(), photo), thumbnail);
  EXPECT_EQ(shown(analyze_exposure(analysis_image_path(folder, photo.string(), photo))),
            "over/-");

  // Once the photo changed on disk the thumbnail's name no longer matches it.
  fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::hours(1));
  EXPECT_EQ(analysis_image_path(folder, photo.string(), photo), photo);
  EXPECT_EQ(shown(analyze_exposure(analysis_image_path(folder, photo.string(), photo))),
            "-/under");

  // A photo that does not exist has no modification time to look up, and the path given as the
  // last argument comes back.
  EXPECT_EQ(analysis_image_path(folder, (dir_ / "gone.jpg").string(), dir_ / "gone.jpg"),
            dir_ / "gone.jpg");
}

}  // namespace
}  // namespace vorn
