/*
 * Checks the life of a cached thumbnail: how its file is named from path and time, how it is made
 * from many kinds of picture, and how the cache is measured, trimmed and cleared. The picture
 * tests follow one path: write a source beside the cache folder, ask for its key, make the
 * thumbnail, then decode that file again and look at its size or pixels. Because sources stay
 * outside the cache folder, listing that folder reveals thumbnails and leftovers alone. Trimming
 * and clearing get their delete functions, the current time and the pauses passed in, so failures
 * and waiting are played through without real locks or delays.
 */
#include "library/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image/image_decode.h"
#include "image_fixtures.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::convert_to;

// Gives each test its own temporary folder with the cache folder inside it. Sources belong in dir_
// and thumbnails in cache_, and removing dir_ at the end takes both away.
class ThumbnailCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::unique_temp_dir("thumbs");
    cache_ = thumbnail_dir(dir_);
    fs::create_directories(cache_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A cache file of `size` bytes whose modification time is `age` seconds in the past.
  fs::path cache_file(const std::string& name, std::size_t size, int age) {
    const fs::path path = cache_ / name;
    test::write_bytes(path, std::vector<uint8_t>(size, 1));
    // The time is set after the write, because writing the bytes would set it to the present
    // again.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }
  // Lists direct entries only, folders included, and as a sorted set, so comparisons do not depend
  // on the order of the directory listing.
  std::set<std::string> cache_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
  fs::path cache_;
};

TEST(ThumbnailKey, hashes_the_path_text_exactly_with_its_mtime) {
  // Pins the full name for one input. The comparisons below would still pass if the hash or the
  // suffix changed, but files already in a cache would no longer be found.
  EXPECT_EQ(thumbnail_key("/c", "abc", 1), fs::path("/c/4902dec96bf400e2-r3.jpg"));
  const fs::path name = thumbnail_key("/c", "C:\\Photos\\a.jpg", 1700000000);
  EXPECT_EQ(thumbnail_key("/c", "C:\\Photos\\a.jpg", 1700000000), name);
  // Letter case, the kind of slash and a single second of time each give another key: the path is
  // hashed as it is written, without being normalised first.
  EXPECT_NE(thumbnail_key("/c", "c:\\photos\\a.jpg", 1700000000), name);
  EXPECT_NE(thumbnail_key("/c", "C:/Photos/a.jpg", 1700000000), name);
  EXPECT_NE(thumbnail_key("/c", "C:\\Photos\\a.jpg", 1700000001), name);
  EXPECT_EQ(name.filename().string().size(), 23u);  // 16 hex digits + "-r3.jpg"
}

TEST(ThumbnailKey, temporary_name_replaces_the_extension) {
  // The ending is replaced and not appended, and the two numbers follow in the order of the
  // arguments, so calls with different numbers get different temporary files.
  EXPECT_EQ(thumbnail_temp_path("/c/4902dec96bf400e2.jpg", 4242, 17),
            fs::path("/c/4902dec96bf400e2.tmp4242_17"));
}

TEST_F(ThumbnailCache, fits_every_source_inside_360_and_enlarges_small_ones) {
  struct Case {
    std::string name;
    std::string size;
    uint32_t width, height;
  };
  // The longer side becomes 360 and the other follows. For 3000x4000 the factor is 360/4000 =
  // 0.09, which gives 270x360; 100x50 grows by 3.6 to 360x180. For 1x10000 the width would be
  // 0.036, so it is held at 1 rather than 0.
  const Case cases[] = {{"one.png", "1x1", 360, 360},
                        {"tall.jpg", "3000x4000", 270, 360},
                        {"wide.JPG", "4000x3000", 360, 270},
                        {"needle.png", "1x10000", 1, 360},
                        {"small.gif", "100x50", 360, 180}};
  for (const Case& c : cases) {
    const fs::path source = convert_to(dir_ / c.name, {"-size", c.size, "gradient:red-blue", "-depth", "8"});
    const fs::path thumb = thumbnail_key(cache_, source.string(), 1);
    auto made = make_thumbnail(source, thumb);
    ASSERT_TRUE(made.ok()) << c.name << ": " << made.error();
    auto back = decode_image(thumb);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->image.width, c.width) << c.name;
    EXPECT_EQ(back->image.height, c.height) << c.name;
  }
  EXPECT_EQ(cache_names().size(), 5u);  // no temporary files left
}

// The colour of the pixel at (x, y) of an 8-bit image, as RGB.
std::array<int, 3> rgb_at(const Image& image, uint32_t x, uint32_t y) {
  auto rgb = to_rgb8(image);
  EXPECT_TRUE(rgb.ok());
  // Rows follow one another with three bytes per pixel. At x 340, y 20 in an image 360 wide the
  // offset is (20 * 360 + 340) * 3 = 22620.
  const uint8_t* p = rgb->samples8.data() + (std::size_t{y} * rgb->width + x) * 3;
  return {p[0], p[1], p[2]};
}

// The picture's four quarters, stored as a camera turned it and marked with each EXIF
// orientation in each container that carries one: the thumbnail shows it upright.
TEST_F(ThumbnailCache, thumbnails_show_the_photo_upright_for_every_exif_orientation) {
  const std::array<int, 3> red{255, 0, 0}, lime{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  // Indexed directly by the orientation, which runs from 1 to 8, so entry 0 is only a filler.
  static const char* const kTiffNames[] = {"",           "TopLeft", "TopRight", "BottomRight",
                                           "BottomLeft", "LeftTop", "RightTop", "RightBottom",
                                           "LeftBottom"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    std::vector<std::string> args = test::upright_quarters();
    for (std::string& op : test::stored_for(orientation)) args.push_back(op);
    const std::string stem = dir_ / ("o" + std::to_string(orientation));
    // Orientations 5 to 8 swap width and height. The stored picture is then 40x60 instead of
    // 60x40, and the WebP helper below has to be told the stored size.
    const bool turned = orientation >= 5;
    std::vector<fs::path> sources;
    const fs::path jpeg = convert_to(stem + "-plain.jpg", args);
    // The picture is first converted without the wanted mark, then the orientation is put into its
    // bytes and saved under a second name. Only that second file becomes a source.
    test::write_bytes(stem + ".jpg",
                      test::with_jpeg_orientation(test::read_bytes(jpeg), orientation));
    sources.push_back(stem + ".jpg");
    const fs::path png = convert_to(stem + "-plain.png", args);
    test::write_bytes(stem + ".png",
                      test::with_png_orientation(test::read_bytes(png), orientation));
    sources.push_back(stem + ".png");
    std::vector<std::string> webp_args = args;
    // Lossless, so that compression in the source does not shift the colours compared below.
    webp_args.insert(webp_args.end(), {"-define", "webp:lossless=true"});
    const fs::path webp = convert_to(stem + "-plain.webp", webp_args);
    test::write_bytes(stem + ".webp",
                      test::with_webp_orientation(test::read_bytes(webp), turned ? 40 : 60,
                                                  turned ? 60 : 40, orientation));
    sources.push_back(stem + ".webp");
    // For TIFF the converter writes the orientation itself, so no bytes need patching afterwards.
    std::vector<std::string> tiff_args = args;
    tiff_args.insert(tiff_args.end(), {"-orient", kTiffNames[orientation]});
    sources.push_back(convert_to(stem + ".tif", tiff_args));
    for (const fs::path& source : sources) {
      SCOPED_TRACE(source.filename().string());
      const fs::path thumb = thumbnail_key(cache_, source.string(), 1);
      auto made = make_thumbnail(source, thumb);
      ASSERT_TRUE(made.ok()) << made.error();
      auto back = decode_image(thumb);
      ASSERT_TRUE(back.ok()) << back.error();
      const Image& image = back->image;
      // The upright picture is 60x40 and grows by 6 to 360x240. If a quarter turn were missed,
      // width and height would come out exchanged.
      ASSERT_EQ(image.width, 360u);
      ASSERT_EQ(image.height, 240u);
      // One point in each quarter, 20 pixels from the outer edges. The quarters are 180x120 here,
      // so the points lie far from the borders, where scaling and JPEG compression mix colours.
      for (const auto& [x, y, want] :
           {std::tuple{20u, 20u, red}, std::tuple{340u, 20u, lime}, std::tuple{20u, 220u, blue},
            std::tuple{340u, 220u, white}}) {
        const std::array<int, 3> got = rgb_at(image, x, y);
        // A distance of 40 leaves room for JPEG loss, yet cannot confuse two quarters, since any
        // two of these colours differ by 255 in at least one channel.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 40) << x << "," << y;
      }
    }
  }
}

// Three squares: clear white, opaque black, half-clear white. What lies under clear pixels
// must not show; every layout shows the clear square as the mid grey.
TEST_F(ThumbnailCache, images_with_alpha_are_laid_over_mid_grey_in_every_layout) {
  // Appending the three 10x10 squares side by side gives a 30x10 picture. The clear square has
  // white beneath it, so ignoring alpha would show 255 instead of the grey.
  const std::vector<std::string> squares = {
      "-size",  "10x10", "xc:rgba(255,255,255,0)", "xc:black", "xc:rgba(255,255,255,0.5)",
      "+append"};
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    bool partial_alpha;  // the layout keeps the half-clear square's alpha
  };
  const Case cases[] = {
      {"rgba.png", {"PNG32:"}, true},
      {"grey-alpha.png", {"-colorspace", "Gray", "-define", "png:color-type=4", "PNG:"}, true},
      {"palette-trns.png", {"-alpha", "on", "PNG8:"}, false},
      {"transparent.gif", {}, false},
      {"alpha.webp", {"-define", "webp:lossless=true"}, true},
      {"alpha.tif", {"-alpha", "on", "-type", "TrueColorAlpha"}, true},
      {"alpha.bmp", {"-alpha", "on", "-define", "bmp:format=bmp4"}, true},
      // 16-bit samples, rounded to 8 bits by the decoder.
      {"rgba16.png", {"-depth", "16", "PNG64:"}, true},
      {"grey-alpha16.png",
       {"-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=4", "PNG:"}, true},
      {"alpha16.tif", {"-alpha", "on", "-type", "TrueColorAlpha", "-depth", "16"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = squares;
    std::string out = (dir_ / c.name).string();
    for (const std::string& arg : c.extra) {
      // An entry ending in a colon is a format prefix and goes before the output name, as in
      // "PNG32:" plus the path. The others are options and must come before the output in the
      // argument list.
      if (arg.back() == ':') {
        out = arg + out;
      } else {
        args.push_back(arg);
      }
    }
    ASSERT_TRUE(test::run_convert([&] {
      auto all = args;
      all.push_back(out);
      return all;
    }()));
    const fs::path source = dir_ / c.name;
    const fs::path thumb = thumbnail_key(cache_, source.string(), 1);
    auto made = make_thumbnail(source, thumb);
    ASSERT_TRUE(made.ok()) << made.error();
    auto back = decode_image(thumb);
    ASSERT_TRUE(back.ok()) << back.error();
    // 30x10 grows by 12 to 360x120, so each square is 120 wide and the points at x 60, 180 and 300
    // with y 60 are their centres.
    ASSERT_EQ(back->image.width, 360u);
    ASSERT_EQ(back->image.height, 120u);
    const auto grey = [](int v) { return std::array<int, 3>{v, v, v}; };
    std::vector<std::tuple<uint32_t, std::array<int, 3>>> expected = {{60, grey(128)},
                                                                      {180, grey(0)}};
    // Skipped for the palette PNG and the GIF, whose half-clear square does not keep its alpha and
    // so has no blended value to expect.
    if (c.partial_alpha) expected.emplace_back(300, grey(192));  // (255 + 128) / 2
    for (const auto& [x, want] : expected) {
      const std::array<int, 3> got = rgb_at(back->image, x, 60);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 8) << "x " << x;
    }
  }
}

TEST_F(ThumbnailCache, recreates_a_missing_cache_folder) {
  const fs::path source = convert_to(dir_ / "a.png", {"-size", "20x10", "xc:red"});
  // Removed only after the source was written. The source lies in dir_, so it survives, and the
  // thumbnail's parent folder is what has to be created again.
  fs::remove_all(cache_);
  const fs::path thumb = thumbnail_key(cache_, source.string(), 5);
  ASSERT_TRUE(make_thumbnail(source, thumb).ok());
  EXPECT_TRUE(fs::is_regular_file(thumb));
}

TEST_F(ThumbnailCache, failures_return_the_error_and_leave_no_temporary_file) {
  const fs::path whole = convert_to(dir_ / "whole.png", {"-size", "8x8", "plasma:fractal"});
  // Half of a valid PNG starts like a proper picture and breaks off later. The other two sources
  // fail differently: one is an eight-byte HEIC beginning, the other is text named .jpg.
  const fs::path cut = test::truncated_copy(whole, dir_ / "cut.png", fs::file_size(whole) / 2);
  const fs::path heic = dir_ / "photo.heic";
  test::write_bytes(heic, {0, 0, 0, 24, 'f', 't', 'y', 'p'});
  const fs::path fake = dir_ / "fake.jpg";
  test::write_bytes(fake, {'n', 'o', 't'});
  for (const fs::path& source : {cut, heic, fake}) {
    auto made = make_thumbnail(source, thumbnail_key(cache_, source.string(), 1));
    ASSERT_FALSE(made.ok()) << source;
    EXPECT_FALSE(made.error().empty());
  }
  // A rename onto a folder fails after the encode wrote its temporary file.
  const fs::path good = convert_to(dir_ / "good.png", {"-size", "8x8", "xc:red"});
  const fs::path occupied = cache_ / "0000000000000000.jpg";
  fs::create_directories(occupied / "inside");
  EXPECT_FALSE(make_thumbnail(good, occupied).ok());
  // The listing covers the whole test: neither the three unreadable sources nor the failed rename
  // may leave anything beside the folder made here.
  EXPECT_EQ(cache_names(), std::set<std::string>{"0000000000000000.jpg"});
}

TEST_F(ThumbnailCache, dir_size_counts_files_below_but_not_links) {
  cache_file("a", 100, 0);
  fs::create_directories(cache_ / "sub" / "deeper");
  test::write_bytes(cache_ / "sub" / "deeper" / "b", std::vector<uint8_t>(50, 0));
  const fs::path outside = dir_ / "outside";
  test::write_bytes(outside, std::vector<uint8_t>(1000, 0));
  fs::create_symlink(outside, cache_ / "link");
  fs::create_directory_symlink(dir_, cache_ / "dirlink");
  // 100 + 50 = 150. Following the file link would add 1000, and the directory link points to the
  // parent of the cache, so following it would lead back into the cache again.
  EXPECT_EQ(dir_size(cache_), 150u);
  // A missing folder counts as 0 bytes and is not an error.
  EXPECT_EQ(dir_size(dir_ / "absent"), 0u);
}

TEST_F(ThumbnailCache, trim_deletes_oldest_first_until_under_the_limit) {
  // The ages run from 600 seconds for f0 down to 550 for f5, so the number in the name is also the
  // order of deletion.
  for (int i = 0; i < 6; ++i) cache_file("f" + std::to_string(i), 100, 600 - i * 10);
  fs::create_directories(cache_ / "sub");
  test::write_bytes(cache_ / "sub" / "old", std::vector<uint8_t>(100, 0));
  fs::last_write_time(cache_ / "sub" / "old", fs::file_time_type::clock::now() - std::chrono::hours(9));
  TrimGate gate;
  // 700 bytes against a limit of 450: f0, f1, f2 go; the subfolder's file counts but stays.
  evict_thumbnails(cache_, 450, gate, 1000, remove_file);
  // The total falls 700, 600, 500, 400 and the trim stops there, below 450. The file in the
  // subfolder is nine hours old, older than all the others, and still is not chosen.
  EXPECT_EQ(cache_names(), (std::set<std::string>{"f3", "f4", "f5", "sub"}));
  EXPECT_TRUE(fs::exists(cache_ / "sub" / "old"));
}

TEST_F(ThumbnailCache, trim_skips_files_it_cannot_delete_and_keeps_listing_order_on_ties) {
  // Equal times: the listing order decides.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"a", "b", "c", "d"}) {
    test::write_bytes(cache_ / name, std::vector<uint8_t>(100, 0));
    fs::last_write_time(cache_ / name, when);
  }
  // The order of a directory listing is unspecified, so it is read before the trim and the
  // expectations are built from it instead of from the names.
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(cache_)) {
    listing.push_back(entry.path().filename().string());
  }
  std::vector<std::string> attempts;
  const RemoveFile remove = [&](const fs::path& path) {
    attempts.push_back(path.filename().string());
    // Only the first attempt is refused; later ones really delete.
    if (attempts.size() == 1) return std::make_error_code(std::errc::permission_denied);
    return remove_file(path);
  };
  TrimGate gate;
  evict_thumbnails(cache_, 250, gate, 1000, remove);
  // The first file resists; the second and third go in its place.
  EXPECT_EQ(attempts, (std::vector<std::string>{listing[0], listing[1], listing[2]}));
  // A refused file does not lower the total: it stays 400, then falls to 300 and 200, which is
  // under 250. That is why there are three attempts and the fourth file is left alone.
  EXPECT_EQ(cache_names(), (std::set<std::string>{listing[0], listing[3]}));
}

TEST_F(ThumbnailCache, trim_runs_at_most_once_a_minute_even_when_nothing_was_done) {
  cache_file("a", 100, 30);
  cache_file("b", 100, 20);
  TrimGate gate;
  evict_thumbnails(cache_, 200, gate, 1000, remove_file);  // exactly at the limit
  EXPECT_EQ(cache_names().size(), 2u);
  // The time is recorded even though nothing was over the limit, so an idle trim also starts the
  // minute.
  EXPECT_EQ(gate.last_trim_time.load(), 1000u);
  evict_thumbnails(cache_, 100, gate, 1059, remove_file);  // over, but within the minute
  EXPECT_EQ(cache_names().size(), 2u);
  // 1060 - 1000 is a full 60 seconds, so the gate opens, while 59 was too few. Of the 200 bytes
  // the older file "a" goes, and the remaining 100 meet the limit.
  evict_thumbnails(cache_, 100, gate, 1060, remove_file);
  EXPECT_EQ(cache_names(), std::set<std::string>{"b"});
}

TEST_F(ThumbnailCache, clear_removes_the_folder_and_succeeds_when_absent) {
  cache_file("a", 10, 0);
  std::vector<std::chrono::milliseconds> pauses;
  const Sleeper sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
  const RemoveTree remove_tree = [](const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  };
  EXPECT_TRUE(clear_cache_worker(cache_, sleep, remove_tree).ok());
  EXPECT_FALSE(fs::exists(cache_));
  // The folder is already gone, and clearing it again counts as success at once, without a pause.
  EXPECT_TRUE(clear_cache_worker(cache_, sleep, remove_tree).ok());
  EXPECT_TRUE(pauses.empty());
}

TEST_F(ThumbnailCache, clear_makes_five_attempts_with_growing_pauses) {
  using std::chrono::milliseconds;
  std::vector<milliseconds> pauses;
  const Sleeper sleep = [&](milliseconds pause) { pauses.push_back(pause); };
  int calls = 0;
  const RemoveTree locked = [&](const fs::path&) {
    ++calls;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  auto cleared = clear_cache_worker(cache_, sleep, locked);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(calls, 5);
  // The pause after attempt n is n * 250 ms. There are five of them for five attempts, so the last
  // failure is followed by a pause as well.
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(500),
                                               milliseconds(750), milliseconds(1000),
                                               milliseconds(1250)}));

  pauses.clear();
  calls = 0;
  // Fails twice and then really deletes. Success on the third attempt ends the loop, so only the
  // pauses after the first two are recorded.
  const RemoveTree third_time = [&](const fs::path& path) {
    if (++calls < 3) return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  };
  EXPECT_TRUE(clear_cache_worker(cache_, sleep, third_time).ok());
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(500)}));

  // A cache folder that cannot even be examined (here a link to itself) is not reported cleared.
  pauses.clear();
  calls = 0;
  // The successful clear above removed the folder, which leaves its path free for this link.
  fs::create_directory_symlink(cache_, cache_);
  cleared = clear_cache_worker(cache_, sleep, third_time);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
  // The remover was never called, because examining the path fails before it. The five pauses show
  // that this failure is retried like a locked folder.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(pauses.size(), 5u);
}

}  // namespace
}  // namespace vorn
