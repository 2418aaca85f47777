#include "image/exif_containers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "image/heif_boxes.h"
#include "utils/byte_order.h"

namespace vorn {
namespace {

// The clock is told of this much work per segment or chunk header read: it looks at the time
// once about a thousand headers have passed.
constexpr uint64_t kWorkPerHeader = 1024;

struct BlockRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

bool head_starts_with(std::span<const uint8_t> bytes, std::string_view prefix, size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Where the next marker after `at` lies and what it is, found as libjpeg finds it between
// segments, so that a file it decodes keeps its EXIF block: bytes other than 0xFF are
// skipped (libjpeg only warns of them; writers leave a few zeros or junk behind a segment),
// so are the fill bytes 0xFF before a marker, and 0xFF 0x00 is stuffed data, not a marker.
struct JpegMarker {
  uint64_t at = 0;  // of its 0xFF
  uint8_t code = 0;
};

std::optional<JpegMarker> next_jpeg_marker(ByteSource& file, uint64_t at, DecodeClock& clock) {
  std::array<uint8_t, 512> piece{};
  bool after_ff = false;
  while (at < file.size() && !clock.overrun(kWorkPerHeader)) {
    const auto bytes = std::span(piece).first(std::min<uint64_t>(piece.size(), file.size() - at));
    if (!file.read_at(at, bytes)) return std::nullopt;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (after_ff && bytes[i] != 0xFF && bytes[i] != 0x00) return JpegMarker{at + i - 1, bytes[i]};
      after_ff = bytes[i] == 0xFF;
    }
    at += bytes.size();
  }
  return std::nullopt;
}

// The payload of the first APP1 segment that opens with "Exif\0\0", before the image data.
std::optional<BlockRange> jpeg_exif(ByteSource& file, DecodeClock& clock) {
  using namespace std::string_view_literals;
  for (uint64_t at = 2;;) {
    const std::optional<JpegMarker> marker = next_jpeg_marker(file, at, clock);
    if (!marker) return std::nullopt;
    const uint8_t code = marker->code;
    if (code == 0xD9 || code == 0xDA) return std::nullopt;  // end of image, start of scan
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {   // markers without a length
      at = marker->at + 2;
      continue;
    }
    std::array<uint8_t, 10> header{};
    if (!file.read_at(marker->at, std::span(header).first(4))) return std::nullopt;
    const auto length = static_cast<uint32_t>(load_big_endian(std::span(header).subspan(2, 2)));
    if (length < 2) return std::nullopt;
    if (code == 0xE1 && length >= 8 && file.read_at(marker->at, header) &&
        head_starts_with(header, "Exif\0\0"sv, 4)) {
      return BlockRange{marker->at + 4, length - 2u};
    }
    at = marker->at + 2 + uint64_t{length};
  }
}

// How PNG and RIFF (WebP) lay out their chunks: an 8-byte header of a type and a length, then
// the payload.
struct ChunkFormat {
  uint64_t first = 0;       // where the first chunk starts
  size_t type_at = 0;       // 0 or 4 in the header; the length is in the other four bytes
  bool big_endian = false;  // of the length
  bool checksum = false;    // a CRC-32 of type and payload follows the payload (PNG)
  bool padded = false;      // to an even length (RIFF)
  std::string_view exif;    // the type of the EXIF chunk
  std::string_view last;    // the type that ends the search ("" for none)
};

// PNG keeps eXIf before the image data, as JPEG keeps its APP1 segment before the scans; WebP
// writes its EXIF chunk after the image.
constexpr ChunkFormat kPngChunks{8, 4, true, true, false, "eXIf", "IDAT"};
constexpr ChunkFormat kRiffChunks{12, 0, false, false, true, "EXIF", ""};

// Whether the CRC-32 (PNG's, over the chunk's type and payload) of the `size` bytes at `at` is
// the big-endian one stored right after them. The payload is at most kMaxExifBlockBytes.
bool checksum_holds(ByteSource& file, uint64_t at, uint64_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  std::array<uint8_t, 4096> piece{};
  for (uint64_t done = 0; done < size;) {
    const auto part = std::span(piece).first(std::min<uint64_t>(piece.size(), size - done));
    if (!file.read_at(at + done, part)) return false;
    for (const uint8_t byte : part) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    done += part.size();
  }
  std::array<uint8_t, 4> stored{};
  return file.read_at(at + size, stored) && load_big_endian(stored) == ~crc;
}

// Whether the four bytes can name a chunk: both formats use printable ASCII. Anything else is
// not a chunk header but damage, or the zeros of a hole in a sparse file, and ends the walk
// before it reads its way through them.
bool is_chunk_type(std::span<const uint8_t> type) {
  return std::all_of(type.begin(), type.end(), [](uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// The payload of the first EXIF chunk.
std::optional<BlockRange> chunk_exif(ByteSource& file, DecodeClock& clock,
                                     const ChunkFormat& format) {
  for (uint64_t at = format.first; !clock.overrun(kWorkPerHeader);) {
    std::array<uint8_t, 8> header{};
    if (!file.read_at(at, header)) return std::nullopt;
    if (!is_chunk_type(std::span(header).subspan(format.type_at, 4))) return std::nullopt;
    const auto length_bytes = std::span(header).subspan(4 - format.type_at, 4);
    const uint64_t length =
        format.big_endian ? load_big_endian(length_bytes) : load_little_endian(length_bytes);
    if (head_starts_with(header, format.exif, format.type_at)) {
      // A chunk whose checksum fails is damaged, as libpng takes it; one too large for an EXIF
      // block is not read at all.
      if (format.checksum &&
          (length > kMaxExifBlockBytes || !checksum_holds(file, at + 4, length + 4))) {
        return std::nullopt;
      }
      return BlockRange{at + 8, length};
    }
    if (!format.last.empty() && head_starts_with(header, format.last, format.type_at)) break;
    at += 8 + length + (format.checksum ? 4 : 0) + (format.padded ? length & 1 : 0);
  }
  return std::nullopt;
}

std::optional<BlockRange> embedded_exif(ExifContainer container, ByteSource& file,
                                        DecodeClock& clock) {
  switch (container) {
    case ExifContainer::kJpeg:
      return jpeg_exif(file, clock);
    case ExifContainer::kPng:
      return chunk_exif(file, clock, kPngChunks);
    case ExifContainer::kWebp:
      return chunk_exif(file, clock, kRiffChunks);
    default:
      return std::nullopt;
  }
}

}  // namespace

ExifContainer recognise_exif_container(std::span<const uint8_t> head) {
  using namespace std::string_view_literals;
  // Classic TIFF, then BigTIFF.
  if (head_starts_with(head, "II*\0"sv) || head_starts_with(head, "MM\0*"sv) ||
      head_starts_with(head, "II+\0"sv) || head_starts_with(head, "MM\0+"sv)) {
    return ExifContainer::kTiff;
  }
  if (head_starts_with(head, "\xFF\xD8"sv)) return ExifContainer::kJpeg;
  if (head_starts_with(head, "\x89PNG\r\n\x1A\n"sv)) return ExifContainer::kPng;
  if (is_heif(head)) return ExifContainer::kHeif;
  if (head_starts_with(head, "RIFF"sv) && head_starts_with(head, "WEBP"sv, 8)) {
    return ExifContainer::kWebp;
  }
  return ExifContainer::kUnknown;
}

ExifFields read_container_exif(ExifContainer container, ByteSource& file, DecodeClock& clock) {
  if (container == ExifContainer::kTiff) return read_exif_fields(file);
  if (container == ExifContainer::kHeif) {
    const std::optional<std::vector<uint8_t>> tiff = find_heif_exif(file);
    if (!tiff) return {};
    SpanSource block(*tiff);
    return read_exif_fields(block);
  }
  const std::optional<BlockRange> range = embedded_exif(container, file, clock);
  if (!range || range->size > kMaxExifBlockBytes || range->offset > file.size() ||
      range->size > file.size() - range->offset) {
    return {};
  }
  SubSource block(file, range->offset, range->size);
  return read_exif_fields(block);
}

}  // namespace vorn
