// A folder of generated photo-like JPEGs for the benchmarks that make thumbnails of many
// photos, and a pool that works through them four at a time as the blocking pool does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "bench_temp_dir.h"
#include "image/jpeg_codec.h"

namespace vorn {

struct PhotoFolder {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> photos;
  std::vector<std::vector<uint8_t>> encoded;  // the bytes of each photo, in the same order
};

// One JPEG (quality 90) of each of `sizes` under `copies` names each (hard links: distinct
// paths, as a folder of photos has), in a folder `name` of the benchmark's temporary folder.
inline PhotoFolder make_photo_folder(const std::string& name,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                                     int copies) {
  namespace fs = std::filesystem;
  PhotoFolder folder;
  folder.dir = bench_temp_dir() / name;
  fs::create_directories(folder.dir / "photos");
  for (const auto& [width, height] : sizes) {
    const std::vector<uint8_t> jpeg =
        std::move(encode_jpeg(synthetic_photo(width, height), 90)).value();
    const fs::path first = folder.dir / ("photo" + std::to_string(width) + ".jpg");
    std::ofstream(first, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    for (int i = 0; i < copies; ++i) {
      folder.photos.push_back(folder.dir / "photos" /
                              (std::to_string(width) + "-" + std::to_string(i) + ".jpg"));
      fs::create_hard_link(first, folder.photos.back());
      folder.encoded.push_back(jpeg);
    }
  }
  return folder;
}

// Seconds of wall time for `work(i)` for every i below `count`, four threads at a time.
template <class Work>
double four_at_a_time(std::size_t count, Work work) {
  const auto start = std::chrono::steady_clock::now();
  {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (int t = 0; t < 4; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
      });
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vorn
