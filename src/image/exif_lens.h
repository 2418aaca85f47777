// The lens model and focal length a photo's EXIF data records, for the library's lens filter.
//
// The container is recognised from the file's first 4,096 bytes (TIFF, JPEG, PNG, HEIF, WebP,
// tried in this order) and only its EXIF data is read, never the image. Both values come from
// the Exif sub-directory of the primary image: LensModel (0xA434, ASCII) and FocalLength
// (0x920A, RATIONAL or SRATIONAL), read within the bounds of exif_fields.h and
// exif_containers.h. Safe on any thread; files are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn {

struct ExifLens {
  // The field's strings cleaned by exif_ascii_strings, joined by one space and tidied as the
  // library keeps lens texts (tidy_lens_text); absent when the field is missing or not ASCII,
  // or when that gives "" or the no-lens placeholder "----".
  std::optional<std::string> lens;
  // Millimetres: numerator / denominator of the first value, kept only when finite and > 0.
  std::optional<double> focal_length;
  // The file exists but could not be opened or read at all, so nothing is known of its EXIF
  // data yet.
  bool unreadable = false;
};

// Never fails: a file that exists but cannot be opened or read gives two absent values marked
// unreadable; a missing file, one that is no regular file (a FIFO is never waited on,
// RegularFile), an unknown container, no EXIF data or damaged EXIF data (exif_fields.h) give
// two absent values.
ExifLens read_exif_lens(const std::filesystem::path& path);
// The same for a file's bytes already in memory.
ExifLens read_exif_lens(std::span<const uint8_t> file_bytes);

// One text per string of an EXIF ASCII field: the bytes as UTF-8, every invalid sequence
// replaced by U+FFFD, with leading and trailing Unicode White_Space removed.
std::vector<std::string> exif_ascii_strings(const std::vector<std::string>& strings);

}  // namespace vorn
