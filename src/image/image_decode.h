// Decoding an image file with the decoder its file name's extension names (compared
// case-insensitively): jpg/jpeg, png, gif (first frame), bmp, tif/tiff and webp. Every other
// extension (heic, heif, raw among the indexed ones) has no decoder. Content is never sniffed:
// a PNG named .jpg fails as a damaged JPEG.
#pragma once

#include <filesystem>
#include <optional>

#include "image/image.h"
#include "image/image_resize.h"
#include "utils/result.h"

namespace vorn {

enum class ImageFormat { kJpeg, kPng, kGif, kBmp, kTiff, kWebp };

// The decoder of `path`'s extension, or nothing.
std::optional<ImageFormat> image_format_for(const std::filesystem::path& path);

// Decodes the whole file, in stored pixel order with its EXIF orientation reported (callers
// turn what they derive with orient_image). The decode holds its share of `budget` from before
// the file is read, waits for it only while it holds none of it (decode_budget.h), and hands it
// to the result (DecodedImage::memory).
// Errors: no decoder for the extension, the file cannot be read, it does not start as files of
// that kind do (known before the rest of it is read), it is sparse beyond what its data
// warrants (see read_image_file; nothing of it is read), or its data is not a decodable image
// of that kind (including one over the size limits, too small for the size it claims, or whose
// decode would outrun check_decode_memory or its DecodeClock, both reckoned from the file's
// data bytes).
Result<DecodedImage> decode_image(const std::filesystem::path& path,
                                  DecodeBudget& budget = process_decode_budget());

// As decode_image, but the result may be smaller than the full image as long as it still
// covers fit_inside(full size, box), or with kExact the box itself: the JPEG decoder then
// reduces while decoding. The box is the displayed picture's; a square box reads the same in
// either orientation. The decode's share of `budget` also covers the caller's reduction to
// the box and its copies of the reduced image (see DecodeShare): callers keep the result
// while they reduce it, and make no other copy of the full image.
Result<DecodedImage> decode_image_covering(const std::filesystem::path& path, ImageSize box,
                                           CoverFit fit = CoverFit::kFitInside,
                                           DecodeBudget& budget = process_decode_budget());

}  // namespace vorn
