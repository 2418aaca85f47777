// Writes the seed corpus of exif_fuzz into the folder given as the only argument: one file
// per container holding a small EXIF block with a lens model and a focal length (BigTIFF
// too, and a JPEG with junk between its segments), directories
// chained and nested far more than any camera writes, and the crafted files whose fields all
// claim the same bytes (hostile_exif.h, shrunk to a few kilobytes).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "exif_fixtures.h"
#include "hostile_exif.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: exif_fuzz_seeds FOLDER\n";
    return 2;
  }
  using namespace vorn::test;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const Bytes little = lens_tiff(std::string_view(" EF 50mm \0f/1.8\0", 16), 50, 1);
  const Bytes big = lens_tiff(std::string_view("----\0", 5), 71, 2, Order{true});
  // libjpeg reads past bytes between segments up to the next marker; so does the walk.
  Bytes junk_after_soi = jpeg_with_exif(little);
  junk_after_soi.insert(junk_after_soi.begin() + 2, {0x00, 0x00, 0x13, 0xFF, 0x00});
  std::vector<std::pair<std::string, Bytes>> seeds = {
      {"tiff-le", little},
      {"tiff-be", big},
      {"jpeg", jpeg_with_exif(little)},
      {"jpeg-junk", junk_after_soi},
      {"bigtiff-le", lens_tiff(std::string_view("GR LENS\0\0\0", 10), 18, 1, Order{false, true})},
      {"bigtiff-be", lens_tiff(std::string_view("EF 50mm\0", 8), 50, 1, Order{true, true})},
      {"png", png_with_exif(big)},
      {"webp", webp_with_exif(little)},
      {"heif", heif_with_exif(big)},
      {"heif-idat", heif_with_exif_in_idat(little)},
      {"chained", tiff_with_directories(200, 256)},
      {"nested", jpeg_with_exif(tiff_with_directories(200, kTagSubIfds))},
  };
  for (HostileMetadataFile& file : hostile_metadata_files(64)) {
    seeds.emplace_back("hostile-" + file.name, std::move(file.bytes));
  }
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::cerr << "exif_fuzz_seeds: cannot write " << (folder / name) << "\n";
      return 1;
    }
  }
  return 0;
}
