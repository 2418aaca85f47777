// Crafted photo files of under 1 MB on disk, put in a library folder and taken down every road
// that decodes them: the scan with its thumbnail prewarm and lens backfill, the thumbnail
// requests, the duplicate finder, the exposure analysis and the image encoder's input. The
// whole folder must stay within the bound every input keeps, as the process measures itself
// (process_cost.h), and every file that can be decoded within it still is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/embedding.h"
#include "bounded_run.h"
#include "command_fixture.h"
#include "hostile_images.h"
#include "image/decode_budget.h"
#include "image_fixtures.h"
#include "library/exposure.h"
#include "library/thumbnail_cache.h"
#include "process_cost.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A 1.5 GB file whose first bytes are `image` and the rest a hole: 4 KB on disk.
void write_sparse(const fs::path& file, const std::vector<uint8_t>& image, uint64_t size) {
  test::write_bytes(file, image);
  fs::resize_file(file, size);
}

constexpr uint64_t kHugeHole = uint64_t{3} << 29;  // 1.5 GiB

struct Crafted {
  std::string name;
  // Writes the folder's files into the folder given.
  std::function<void(const fs::path&)> write;
  // The files that must still get a thumbnail.
  std::vector<std::string> decodable;
};

// For the test's name in the listings.
void PrintTo(const Crafted& crafted, std::ostream* out) { *out << crafted.name; }

class HostileLibrary : public test::CommandTest, public ::testing::WithParamInterface<Crafted> {
 protected:
  HostileLibrary() { state_->data_dir = files_ / "data"; }
};

// Bytes on disk of every file below `dir`.
uint64_t bytes_on_disk(const fs::path& dir) {
  uint64_t total = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0) total += uint64_t(info.st_blocks) * 512;
  }
  return total;
}

TEST_P(HostileLibrary, a_crafted_folder_keeps_the_memory_and_processor_bounds) {
  const Crafted& crafted = GetParam();
  const fs::path dir = make_dir("photos");
  crafted.write(dir);
  ASSERT_LT(bytes_on_disk(dir), 1u << 20);
  std::vector<fs::path> photos;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) photos.push_back(entry);

  std::vector<std::string> thumbnails;
  const test::CallCost cost = test::measure([&] {
    EXPECT_TRUE(call("add_folder", {{"path", dir.string()}}).ok());
    for (const fs::path& photo : photos) {
      thumbnails.push_back(answer("get_thumbnail", {{"path", photo.string()}}));
      (void)analyze_exposure(photo);
      (void)image_to_vision_input(photo);
    }
    // An error too: most photos give no thumbnail to compare.
    EXPECT_NE(answer("find_duplicates", {{"scope", nullptr}}), "error: <no answer>");
  });
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const bool decodable = std::find(crafted.decodable.begin(), crafted.decodable.end(),
                                     photos[i].filename()) != crafted.decodable.end();
    EXPECT_EQ(thumbnails[i] != "\"\"", decodable) << photos[i] << ": " << thumbnails[i];
  }
  std::printf("%s: %.3f CPU-s, %.1f MiB above the resident set\n", crafted.name.c_str(),
              cost.cpu_seconds, cost.peak_mib);
#if !defined(VORN_SANITIZE)
  EXPECT_LE(cost.peak_mib, test::kMaxPeakMiB);
  EXPECT_LE(cost.cpu_seconds, test::max_cpu_seconds());
#endif
}

std::vector<uint8_t> small_image(const fs::path& dir, const std::string& name) {
  const std::vector<uint8_t> bytes =
      test::read_bytes(test::convert_to(dir / ("small-" + name), {"-size", "8x8", "xc:red"}));
  fs::remove(dir / ("small-" + name));
  return bytes;
}

const Crafted kCrafted[] = {
    // Each decodes to 200 MB of RGBA from 6 KB: more, with the reduction's copies, than a file
    // that small may cost.
    {"five_transparent_palette_pngs",
     [](const fs::path& dir) {
       const std::vector<uint8_t> png = test::transparent_palette_png(7071, 7071);
       for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
         test::write_bytes(dir / name, png);
       }
     },
     {}},
    // An 8x8 picture of every format followed by 1.5 GB of zeros that are not on disk, and
    // one followed by only 100 MB of them, which its bytes on disk still warrant reading.
    {"sparse_files",
     [](const fs::path& dir) {
       for (const char* name : {"a.png", "b.jpg", "c.gif", "d.bmp", "e.tif", "f.webp"}) {
         write_sparse(dir / name, small_image(dir.parent_path(), name), kHugeHole);
       }
       write_sparse(dir / "g.png", small_image(dir.parent_path(), "g.png"), uint64_t{100} << 20);
     },
     {"g.png"}},
};

INSTANTIATE_TEST_SUITE_P(Crafted, HostileLibrary, ::testing::ValuesIn(kCrafted),
                         [](const ::testing::TestParamInfo<Crafted>& info) {
                           return info.param.name;
                         });

// Every road that decodes holds no more than the share its decode reserved: the composite,
// the reduction's intermediate and output and the copies of the reduced image are all in it.
// Measured in a child process (bounded_run.h) against the process budget's peak there.
TEST(DecodeShare, each_road_holds_no_more_than_its_decode_reserved) {
#if defined(VORN_SANITIZE)
  // The sanitizers' shadow memory and quarantine are resident beside every allocation.
  GTEST_SKIP() << "measures resident memory, which the sanitizers inflate";
#endif
  const fs::path dir = test::unique_temp_dir("roads");
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"rgba.png", test::png_file(6'000, 4'000, 8, 6,
                                  {test::png_chunk("IDAT", test::zlib_of_zeros(24'001ull * 4'000)),
                                   test::png_chunk("IEND", {})})},
      {"palette.png", test::transparent_palette_png(6'000, 4'000)},
      {"deep-grey-alpha.png",
       test::png_file(6'000, 4'000, 16, 4,
                      {test::png_chunk("IDAT", test::zlib_of_zeros(24'001ull * 4'000)),
                       test::png_chunk("IEND", {})})},
  };
  for (const auto& [name, bytes] : files) test::write_bytes(dir / name, bytes);
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> roads = {
      {"thumbnail", [&](const fs::path& photo) { (void)make_thumbnail(photo, dir / "t.jpg"); }},
      {"exposure", [](const fs::path& photo) { (void)analyze_exposure(photo); }},
      {"image encoder input", [](const fs::path& photo) { (void)image_to_vision_input(photo); }},
  };
  for (const auto& [name, bytes] : files) {
    for (const auto& [road, run] : roads) {
      SCOPED_TRACE(name + " by the " + road);
      const test::BoundedRun child = test::run_bounded([&, &run = run, &name = name] {
        run(dir / name);
        return std::to_string(process_decode_budget().usage().peak);
      });
      ASSERT_TRUE(child.exited);
      const double reserved_mib = std::stod(child.output) / (1 << 20);
      EXPECT_GT(reserved_mib, 40);
      // The slack: the libraries' own state and the code pages the child touches first.
      EXPECT_LE(child.peak_mib, reserved_mib + 8) << reserved_mib;
    }
  }
  fs::remove_all(dir);
}

// Thumbnails of a whole folder asked for at once, each file on a thread of its own: files that
// expand far beyond their bytes on disk decode one after the other, each inside its share from
// its first byte read to its last copy freed, so the folder costs what one of its files costs.
// Measured in child processes (bounded_run.h): the peak of the budget and of the resident set.
TEST(DecodeBudget, a_folder_thumbnailed_at_once_costs_what_one_file_costs) {
#if defined(VORN_SANITIZE)
  GTEST_SKIP() << "measures resident memory, which the sanitizers inflate";
#endif
  constexpr int kFiles = 8;
  const fs::path dir = test::unique_temp_dir("folder-at-once");
  // A flat 6500 x 6500 RGB picture (127 MB decoded) padded to just under 1 MB: within what
  // its size warrants, far beyond what a photo of that size takes.
  std::vector<uint8_t> flat_png =
      test::png_file(6'500, 6'500, 8, 2,
                     {test::png_chunk("IDAT", test::zlib_of_zeros((6'500ull * 3 + 1) * 6'500)),
                      test::png_chunk("IEND", {})});
  const std::vector<uint8_t> padding =
      test::png_chunk("paDd", std::vector<uint8_t>(999'000 - flat_png.size()));
  flat_png.insert(flat_png.end() - 12, padding.begin(), padding.end());
  const std::vector<uint8_t> small_jpeg =
      test::read_bytes(test::convert_to(dir / "small.jpg", {"-size", "64x48", "xc:red"}));
  struct Folder {
    const char* name;
    std::function<void(const fs::path&)> write;
  };
  const Folder folders[] = {
      {"expanding PNGs", [&](const fs::path& file) { test::write_bytes(file, flat_png); }},
      // 150 MiB apparent, a few KB on disk: within what its data warrants reading.
      {"sparse JPEGs",
       [&](const fs::path& file) { write_sparse(file, small_jpeg, uint64_t{150} << 20); }},
  };
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.name);
    const fs::path photos = dir / folder.name;
    fs::create_directories(photos);
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(photos / (std::to_string(i) + (folder.name[0] == 'e' ? ".png" : ".jpg")));
      folder.write(files.back());
    }
    // "made peak": thumbnails made and the budget's peak.
    auto thumbnail_at_once = [&](std::size_t count) {
      return test::run_bounded([&, count] {
        std::atomic<std::size_t> made{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < count; ++i) {
          threads.emplace_back([&, i] {
            const fs::path thumbnail = files[i].string() + ".thumb.jpg";
            if (make_thumbnail(files[i], thumbnail).ok()) ++made;
          });
        }
        for (std::thread& thread : threads) thread.join();
        return std::to_string(made) + " " + std::to_string(process_decode_budget().usage().peak);
      });
    };
    const test::BoundedRun one = thumbnail_at_once(1);
    const test::BoundedRun all = thumbnail_at_once(files.size());
    ASSERT_TRUE(one.exited && all.exited);
    std::size_t one_made = 0, all_made = 0;
    double one_peak = 0, all_peak = 0;
    std::sscanf(one.output.c_str(), "%zu %lf", &one_made, &one_peak);
    std::sscanf(all.output.c_str(), "%zu %lf", &all_made, &all_peak);
    EXPECT_EQ(one_made, 1u);
    EXPECT_EQ(all_made, files.size());  // waited for the budget, never refused
    std::printf("%s: one %.1f MiB reserved, %.1f MiB resident; %d at once %.1f and %.1f MiB\n",
                folder.name, one_peak / (1 << 20), one.peak_mib, kFiles, all_peak / (1 << 20),
                all.peak_mib);
    EXPECT_LT(all_peak, 2 * one_peak);           // never two of them at once
    EXPECT_LE(all.peak_mib, one.peak_mib + 32);  // the threads' stacks and the files' buffers
    EXPECT_LE(all.peak_mib, test::kMaxPeakMiB);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn
