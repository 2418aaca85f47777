// The exposure analysis: whether one photo is overexposed and whether it is underexposed,
// decided on a small grey copy of the image. Pure functions of the files they read: no
// database, no shared state, no lock; callable from any thread.
//
// The thresholds are the exposure half of the rule text stored as `exposure_rule_version`
// ("over=0.20,under=0.20/160,..."): setup clears every stored result when that text changes,
// so a change of any constant here goes together with a new rule text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "utils/result.h"

namespace vorn {

inline constexpr uint32_t kExposureBox = 256;  // images are scaled to fit inside 256x256
inline constexpr uint8_t kBrightLevel = 252;   // a grey value of 252 or more is bright
inline constexpr float kBrightShare = 0.2f;    // overexposed above this share of bright values
inline constexpr uint8_t kDarkLevel = 20;      // a grey value below 20 is dark
inline constexpr float kDarkShare = 0.2f;      // underexposed needs more dark values than this
inline constexpr uint8_t kUnderBrightestBound = 160;  // ... and every value below 160

struct ExposureFlags {
  bool overexposed = false;
  bool underexposed = false;
  bool operator==(const ExposureFlags&) const = default;
};

// The file to analyse for the photo at `photo_path` (its display path), whose file is read at
// `read_path` (the same file, reached another way): the cached thumbnail named from the display
// path and the file's current modification time when it exists, else `read_path` (also when
// the file cannot be examined or predates 1970).
std::filesystem::path analysis_image_path(const std::filesystem::path& thumbnail_folder,
                                          std::string_view photo_path,
                                          const std::filesystem::path& read_path);

// The flags of 8-bit grey values: overexposed when the share of values >= 252 is above 0.2;
// underexposed when the share of values < 20 is above 0.2 and every value is below 160.
// Shares are computed in single precision; no values give (false, false).
ExposureFlags exposure_of_grey(std::span<const uint8_t> grey);

// Decodes `image` (decoder by extension), scales it to fit inside 256x256 with the triangle
// filter (smaller images are enlarged; 256x256 stays as it is), turns it upright as its EXIF
// orientation says, converts it to 8-bit grey and applies exposure_of_grey. Fails with the
// decoder's text when the file cannot be read, has no decoder or does not decode.
Result<ExposureFlags> try_analyze_exposure(const std::filesystem::path& image);

// try_analyze_exposure, a failure giving (false, false). Never fails.
ExposureFlags analyze_exposure(const std::filesystem::path& image);

}  // namespace vorn
