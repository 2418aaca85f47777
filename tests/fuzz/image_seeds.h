// The seed corpus of an image decoder target: small files of one format in the layouts its
// decoder distinguishes, made by ImageMagick's `convert` (no shell), and crafted hostile files,
// into the folder given as the seeds program's only argument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace vorn::fuzz {

// One seed: its file name and the `convert` arguments before the output; the output is
// written as PREFIX:FOLDER/NAME so the format never depends on the name.
struct ImageSeed {
  std::string name;
  std::vector<std::string> args;
};

// A seed of the common test picture (a small gradient) with `extra` convert options.
inline ImageSeed picture_seed(std::string name, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-size", "17x11", "gradient:red-blue"};
  args.insert(args.end(), extra.begin(), extra.end());
  return {std::move(name), std::move(args)};
}

// A crafted seed: its file name and bytes.
struct CraftedSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// main() of a seeds program: writes every seed as `format` into argv[1], then the crafted
// ones (made from the folder, so that they may start from a written seed).
inline int write_image_seeds(
    int argc, char** argv, const std::string& format, const std::vector<ImageSeed>& seeds,
    const std::function<std::vector<CraftedSeed>(const std::filesystem::path&)>& crafted = {}) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const ImageSeed& seed : seeds) {
    std::vector<std::string> args = seed.args;
    args.push_back(format + ":" + (folder / seed.name).string());
    if (!test::run_convert(args)) {
      std::cerr << argv[0] << ": convert failed for " << seed.name << "\n";
      return 1;
    }
  }
  if (!crafted) return 0;
  for (const CraftedSeed& seed : crafted(folder)) {
    if (!write_file(folder / seed.name, seed.bytes)) {
      std::cerr << argv[0] << ": cannot write " << seed.name << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace vorn::fuzz
