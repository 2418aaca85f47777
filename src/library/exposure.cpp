#include "library/exposure.h"

#include <sys/stat.h>

#include <string>

#include "image/image.h"
#include "image/image_decode.h"
#include "image/image_resize.h"
#include "library/thumbnail_cache.h"

namespace vorn {
namespace fs = std::filesystem;

fs::path analysis_image_path(const fs::path& thumbnail_folder, std::string_view photo_path,
                             const fs::path& read_path) {
  struct stat info {};
  if (::stat(read_path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return read_path;
  const fs::path thumbnail =
      thumbnail_key(thumbnail_folder, photo_path, static_cast<uint64_t>(info.st_mtim.tv_sec));
  // Named like the interface's own requests name it, so a thumbnail already made for the grid
  // spares decoding the full photo.
  if (::stat(thumbnail.c_str(), &info) == 0) return thumbnail;
  return read_path;
}

ExposureFlags exposure_of_grey(std::span<const uint8_t> grey) {
  if (grey.empty()) return {};
  uint64_t bright = 0;
  uint64_t dark = 0;
  uint8_t brightest = 0;
  for (const uint8_t value : grey) {
    bright += value >= kBrightLevel;
    dark += value < kDarkLevel;
    if (value > brightest) brightest = value;
  }
  const auto count = static_cast<float>(grey.size());
  return {static_cast<float>(bright) / count > kBrightShare,
          static_cast<float>(dark) / count > kDarkShare && brightest < kUnderBrightestBound};
}

Result<ExposureFlags> try_analyze_exposure(const fs::path& image) {
  // A JPEG may be reduced while decoding as long as it still covers the analysis size, which
  // spares decoding every pixel of a full photo that has no thumbnail yet.
  auto decoded = decode_image_covering(image, {kExposureBox, kExposureBox});
  if (!decoded) return std::move(decoded).take_error();
  // The size follows from the full image, whatever scale the decoder reduced to.
  const ImageSize size =
      fit_inside(decoded->full_width, decoded->full_height, kExposureBox, kExposureBox);
  auto scaled = resize_triangle(decoded->image, size.width, size.height);
  if (!scaled) return std::move(scaled).take_error();
  // Turned on the small image (the box is square): the analysis sees the picture upright.
  auto upright = orient_image(*scaled, decoded->orientation);
  if (!upright) return std::move(upright).take_error();
  auto grey = to_grey8(*upright);
  if (!grey) return std::move(grey).take_error();
  return exposure_of_grey(grey->samples8);
}

ExposureFlags analyze_exposure(const fs::path& image) {
  auto flags = try_analyze_exposure(image);
  return flags ? *flags : ExposureFlags{};
}

}  // namespace vorn
