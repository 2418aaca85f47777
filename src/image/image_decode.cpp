#include "image/image_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "image/bmp_decoder.h"
#include "image/gif_decoder.h"
#include "image/image_file.h"
#include "image/jpeg_codec.h"
#include "image/png_decoder.h"
#include "image/tiff_decoder.h"
#include "image/webp_decoder.h"
#include "utils/ascii_text.h"

namespace vorn {
namespace {

// Whether `head` (the file's first bytes) starts as files of `format` do; the decoders check
// more, but this much is known before the rest of a large file is read.
bool starts_as(ImageFormat format, std::span<const uint8_t> head) {
  auto at = [&](std::size_t offset, std::string_view bytes) {
    return head.size() >= offset + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(),
                      head.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  using namespace std::string_view_literals;
  switch (format) {
    case ImageFormat::kJpeg:
      return at(0, "\xFF\xD8"sv);
    case ImageFormat::kPng:
      return at(0, "\x89PNG\r\n\x1A\n"sv);
    case ImageFormat::kGif:
      return at(0, "GIF"sv);
    case ImageFormat::kBmp:
      return at(0, "BM"sv);
    case ImageFormat::kTiff:  // classic or BigTIFF, either byte order
      return at(0, "II*\0"sv) || at(0, "MM\0*"sv) || at(0, "II+\0"sv) || at(0, "MM\0+"sv);
    case ImageFormat::kWebp:  // a RIFF container, or a bare lossless or lossy bitstream
      return (at(0, "RIFF"sv) && at(8, "WEBP"sv)) || at(0, "\x2F"sv) || at(3, "\x9D\x01\x2A"sv);
  }
  return false;
}

constexpr const char* kFormatNames[] = {"JPEG", "PNG", "GIF", "BMP", "TIFF", "WebP"};

// A decode that did not get its whole share at once is started again under a reservation of
// it; one that needs more again has met a file that changed between reads, and the next
// attempt would only meet it again.
constexpr int kAttempts = 3;

Result<DecodedImage> decode_as(ImageFormat format, std::span<const uint8_t> data,
                               const DecodeShare& share) {
  switch (format) {
    case ImageFormat::kJpeg:
      return decode_jpeg(data, share);
    case ImageFormat::kPng:
      return decode_png(data, share);
    case ImageFormat::kGif:
      return decode_gif(data, share);
    case ImageFormat::kBmp:
      return decode_bmp(data, share);
    case ImageFormat::kTiff:
      return decode_tiff(data, share);
    case ImageFormat::kWebp:
      return decode_webp(data, share);
  }
  return make_error("unknown image format");
}

// One read and decode of the file, under `memory` when given (see read_image_file). When the
// decoder needed more than it could have at once, says how much in `needed`.
Result<DecodedImage> decode_once(const std::filesystem::path& path, ImageFormat format,
                                 std::optional<ImageSize> cover_box, CoverFit fit,
                                 DecodeBudget& budget, DecodeReservation memory,
                                 HeldMemory& needed) {
  const char* name = kFormatNames[static_cast<int>(format)];
  auto file = read_image_file(
      path, budget,
      [&](std::span<const uint8_t> head) -> Result<void> {
        if (!starts_as(format, head)) {
          return make_error(fmt::format("{}: not a {} file", name, name));
        }
        return {};
      },
      {}, std::move(memory));
  if (!file) return std::move(file).take_error();
  // Each decoder counts the file's bytes in its share, so the reservation that held them
  // while they were read grows into the decode's and lives as long as the image.
  const DecodeShare share{&budget, file->data_bytes, cover_box, fit, &file->memory};
  auto decoded = decode_as(format, file->bytes, share);
  needed.needed = file->memory.needed;
  needed.needed_floor = file->memory.needed_floor;
  return decoded;
}

Result<DecodedImage> decode_file(const std::filesystem::path& path,
                                 std::optional<ImageSize> cover_box, CoverFit fit,
                                 DecodeBudget& budget) {
  const std::optional<ImageFormat> format = image_format_for(path);
  if (!format) {
    return make_error(
        fmt::format("no image decoder for the extension \"{}\"", path.extension().string()));
  }
  DecodeReservation memory;
  for (int attempt = 1;; ++attempt) {
    HeldMemory needed;
    auto decoded = decode_once(path, *format, cover_box, fit, budget, std::move(memory), needed);
    if (decoded || needed.needed == 0) return decoded;
    if (attempt == kAttempts) return make_error("the file kept changing while it was decoded");
    // Everything of the last attempt is given back: this waits holding nothing.
    memory = budget.reserve(needed.needed, needed.needed_floor);
  }
}

}  // namespace

std::optional<ImageFormat> image_format_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return std::nullopt;
  ext = ascii_lower(ext.substr(1));
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::kJpeg;
  if (ext == "png") return ImageFormat::kPng;
  if (ext == "gif") return ImageFormat::kGif;
  if (ext == "bmp") return ImageFormat::kBmp;
  if (ext == "tif" || ext == "tiff") return ImageFormat::kTiff;
  if (ext == "webp") return ImageFormat::kWebp;
  return std::nullopt;
}

Result<DecodedImage> decode_image(const std::filesystem::path& path, DecodeBudget& budget) {
  return decode_file(path, std::nullopt, CoverFit::kFitInside, budget);
}

Result<DecodedImage> decode_image_covering(const std::filesystem::path& path, ImageSize box,
                                           CoverFit fit, DecodeBudget& budget) {
  return decode_file(path, box, fit, budget);
}

}  // namespace vorn
