#include "image/image_decode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "image/bmp_decoder.h"
#include "image/gif_decoder.h"
#include "image/jpeg_codec.h"
#include "image/png_decoder.h"
#include "image/tiff_decoder.h"
#include "image/webp_decoder.h"
#include "utils/ascii_text.h"
#include "utils/os_error.h"
#include "utils/owned_fd.h"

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

// Reads up to `bytes.size()` bytes at the file's current position; returns how many came.
Result<std::size_t> read_some(int fd, std::span<uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;  // shrank while reading: decode what is there
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// What a file holds on disk: its size, or less for a sparse one, whose holes read as zeros
// that cost nothing to store. No blocks at all is taken as the file system not counting them
// (some network and user-space ones; tiny files stored in the inode): such a file counts by
// its size. One of holes only would be all zeros, which no format starts with.
uint64_t bytes_on_disk(const struct stat& info) {
  const auto size = static_cast<uint64_t>(info.st_size);
  const auto blocks = static_cast<uint64_t>(info.st_blocks);
  return blocks == 0 ? size : std::min(blocks * 512, size);
}

struct FileBytes {
  std::vector<uint8_t> bytes;
  uint64_t on_disk = 0;
};

// The whole file, read only once its first bytes show the format the extension names, and
// while the budget holds its size: a large file waits for memory like any decode. Refuses
// one larger than any decoder may allocate, and one whose size is more than its bytes on disk
// warrant (check_decode_memory): zeros a sparse file claims are never read into memory.
Result<FileBytes> read_file(const std::filesystem::path& path, ImageFormat format,
                            DecodeBudget& budget) {
  OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size == 0) return make_error("the file is empty");
  if (size > kMaxDecodeAllocation) return make_error("the file is too large to decode");
  std::array<uint8_t, 16> head{};
  auto head_read = read_some(file.fd, head);
  if (!head_read) return std::move(head_read).take_error();
  if (!starts_as(format, std::span(head).first(*head_read))) {
    return make_error(fmt::format("{}: not a {} file", kFormatNames[static_cast<int>(format)],
                                  kFormatNames[static_cast<int>(format)]));
  }
  const uint64_t on_disk = bytes_on_disk(info);
  if (size > decode_memory_limit(on_disk)) {
    return make_error(fmt::format("the file is sparse: {} bytes of which {} are on disk", size,
                                  on_disk));
  }
  DecodeShare share;
  share.budget = &budget;
  share.file_bytes = on_disk;
  auto reading = share.reserve(size, {}, 0, size);
  if (!reading) return std::move(reading).take_error();
  FileBytes read{{}, on_disk};
  try {
    read.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return make_error("out of memory reading the file");
  }
  std::copy_n(head.begin(), *head_read, read.bytes.begin());
  auto rest = read_some(file.fd, std::span(read.bytes).subspan(*head_read));
  if (!rest) return std::move(rest).take_error();
  read.bytes.resize(*head_read + *rest);
  return read;
}

Result<DecodedImage> decode_file(const std::filesystem::path& path,
                                 std::optional<ImageSize> cover_box, CoverFit fit,
                                 DecodeBudget& budget) {
  const std::optional<ImageFormat> format = image_format_for(path);
  if (!format) {
    return make_error(fmt::format("no image decoder for the extension \"{}\"",
                                  path.extension().string()));
  }
  // The bytes are held outside the budget once read: each decoder counts them in its share.
  auto file = read_file(path, *format, budget);
  if (!file) return std::move(file).take_error();
  const std::span<const uint8_t> data(file->bytes);
  const DecodeShare share{&budget, file->on_disk, cover_box, fit};
  switch (*format) {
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
