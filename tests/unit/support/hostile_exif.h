// Crafted files whose metadata claims far more than it holds, one per format that carries EXIF:
// directories of hundreds of fields that all claim the same bytes, an HEIF Exif item listing
// the same bytes sixteen times, a PNG of sixty ICC profiles that each inflate to 16 MiB. Each
// also carries the lens "Hostile 50mm" that a bounded reader still finds (but where the joined
// item is too large to be an EXIF block). Shared by the lens reader's tests and the seed corpus
// of its fuzz target; `shrink` divides every size, for seeds that a fuzzer runs quickly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif_fixtures.h"
#include "hostile_images.h"

namespace vorn::test {

struct HostileMetadataFile {
  std::string name;  // with the extension of its format
  Bytes bytes;
  std::optional<std::string> lens;  // what the reader must find
};

inline std::vector<HostileMetadataFile> hostile_metadata_files(uint32_t shrink = 1) {
  auto even = [shrink](uint32_t bytes) { return bytes / shrink / 2 * 2; };
  const std::string lens = "Hostile 50mm";
  const Bytes four_directories = tiff_of_shared_values(4, 250, even(980'000));
  const Bytes one_directory = tiff_of_shared_values(2, 250, even(980'000));
  // A JPEG segment holds at most 64 KB.
  const Bytes in_a_segment = tiff_of_shared_values(4, 250, even(50'000));
  std::vector<Bytes> profiles_then_exif;
  const Bytes profile = zlib_of_zeros((uint64_t{16} << 20) / shrink);
  Bytes named_profile = bytes_of(std::string_view("icc\0\0", 5));
  append(named_profile, profile);
  for (int i = 0; i < 60; ++i) profiles_then_exif.push_back(png_chunk("iCCP", named_profile));
  profiles_then_exif.push_back(png_chunk("eXIf", tiff_of_shared_values(2, 10, 2)));
  profiles_then_exif.push_back(png_chunk("IDAT", zlib_of_zeros(2)));
  profiles_then_exif.push_back(png_chunk("IEND", {}));
  return {
      {"four-directories.webp", webp_with_exif(four_directories), lens},
      {"one-directory.webp", webp_with_exif(one_directory), lens},
      {"one-directory.png", png_with_exif(one_directory), lens},
      {"four-directories.jpg", jpeg_with_exif(in_a_segment), lens},
      {"four-directories.tif", four_directories, lens},
      {"thousand-fields.tif", tiff_of_shared_values(2, 1000, even(960'000)), lens},
      {"sixteen-extents.heic",
       heif_with_exif_extents(tiff_of_shared_values(2, 250, even(54'000)), 16), lens},
      {"sixteen-large-extents.heic", heif_with_exif_extents(four_directories, 16), std::nullopt},
      {"sixty-profiles.png", png_file(1, 1, 8, 0, profiles_then_exif), lens},
  };
}

}  // namespace vorn::test
