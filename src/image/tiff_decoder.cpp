#include "image/tiff_decoder.h"

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "image/decode_clock.h"
#include "image/exif_orientation.h"

namespace vorn {
namespace {

struct Source {
  std::span<const uint8_t> data;
  toff_t offset = 0;
  std::string first_error;
};

tmsize_t read_bytes(thandle_t handle, void* out, tmsize_t count) {
  auto* src = static_cast<Source*>(handle);
  if (count <= 0 || src->offset >= src->data.size()) return 0;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), src->data.size() - src->offset);
  std::memcpy(out, src->data.data() + src->offset, n);
  src->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_bytes(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek(thandle_t handle, toff_t offset, int whence) {
  auto* src = static_cast<Source*>(handle);
  const uint64_t base = whence == SEEK_CUR ? src->offset
                        : whence == SEEK_END ? src->data.size()
                                             : 0;
  src->offset = base + offset;
  return src->offset;
}

int close_source(thandle_t) { return 0; }
toff_t source_size(thandle_t handle) { return static_cast<Source*>(handle)->data.size(); }

// Keeps the first error for the caller's text; returning 1 keeps libtiff's process-wide
// handler (which prints to stderr) out of it. Warnings are dropped.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* src = static_cast<Source*>(user);
  if (src->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    src->first_error = module != nullptr ? fmt::format("{}: {}", module, text) : text;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The most raw (decompressed) bytes one byte of strip or tile data can give with each
// compression: what its encoders reach on a flat picture, so that only files too small for
// their claimed size fail. CCITT codes an unchanged line in one bit.
uint64_t max_raw_bytes_per_byte(uint16_t compression, uint64_t scanline_bytes) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;  // two bytes repeat one byte 128 times
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
      return std::max<uint64_t>(scanline_bytes, 1) * 8;
    case COMPRESSION_LZW:
      // Each 9- to 12-bit code stands for one byte more than the one before, until the table
      // of 4094 entries is full and must be cleared: about 1365 bytes per byte at best.
      return 1366;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;  // deflate's limit: 258 bytes in two bits
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
      return 1024;  // two bits per 8x8 block of each component at best, see jpeg_codec
    case COMPRESSION_ZSTD:
      return 32768;  // an RLE block: 128 KiB in four bytes
    default:
      return 32768;  // LZMA, WebP, JBIG, ...: generous; the memory bound still holds
  }
}

// The bytes of the file that the pieces [offset, offset + count) cover, each byte once
// however many pieces list it, cut to the file.
uint64_t covered_bytes(const uint64_t* offsets, const uint64_t* counts, uint64_t pieces,
                       uint64_t file_size) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(pieces);
  for (uint64_t i = 0; i < pieces; ++i) {
    if (offsets[i] < file_size && counts[i] > 0) {
      ranges.emplace_back(offsets[i], offsets[i] + std::min(counts[i], file_size - offsets[i]));
    }
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t covered = 0;
  uint64_t reached = 0;  // the end of what is counted so far
  for (const auto& [begin, end] : ranges) {
    if (end <= reached) continue;
    covered += end - std::max(begin, reached);
    reached = end;
  }
  return covered;
}

// Whether the strips (or tiles) the directory lists hold enough data, inside the file, to fill
// the image: the bytes they cover (shared ones once) against the raw size the image needs at
// the compression's best ratio.
Result<void> check_strip_data(TIFF* tif, uint32_t width, uint32_t height, uint64_t file_size) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      offsets == nullptr || counts == nullptr) {
    return make_error("TIFF: the image data is missing");
  }
  const uint64_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const uint64_t available = covered_bytes(offsets, counts, pieces, file_size);
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t samples = 1;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const uint64_t scanline = TIFFScanlineSize64(tif);
  const uint64_t raw = tiled ? TIFFTileSize64(tif) * pieces
                             : scanline * height * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
  const uint64_t ratio = max_raw_bytes_per_byte(compression, scanline);
  if (raw == 0 || (raw - 1) / ratio + 1 > available) {
    return make_error(fmt::format(
        "TIFF: the file holds too little data for a {}x{} image ({} bytes of image data)", width,
        height, available));
  }
  return {};
}

void unpremultiply(uint8_t (&rgba)[4]) {
  const uint32_t a = rgba[3];
  for (int c = 0; c < 3; ++c) {
    rgba[c] =
        a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (rgba[c] * 255u + a / 2) / a));
  }
}

// The bytes that the fields of the first directory keep outside their entries, every field
// counted however many of them claim the same bytes: libtiff copies each field's value when it
// opens the file, those of tags it does not know too, so a thousand fields claiming the same
// megabyte would cost a gigabyte. Classic and BigTIFF; entries past the file's end are not
// counted (libtiff fails on them itself).
uint64_t first_directory_value_bytes(std::span<const uint8_t> data) {
  const bool little = data.size() >= 2 && data[0] == 'I';
  auto get = [&](uint64_t at, int width) -> uint64_t {
    if (at > data.size() || static_cast<uint64_t>(width) > data.size() - at) return 0;
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      value = (value << 8) | data[at + static_cast<uint64_t>(little ? width - 1 - i : i)];
    }
    return value;
  };
  // Bytes of one value by TIFF type, up to 18 (IFD8); 0 for an unknown type, which libtiff skips.
  static constexpr uint64_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                            8, 4, 8, 4, 0, 0, 8, 8, 8};
  const bool big = get(2, 2) == 43;
  const int word = big ? 8 : 4;  // the width of a count, an offset and an entry's value
  const uint64_t entry_bytes = big ? 20 : 12;
  const uint64_t directory = get(big ? 8 : 4, word);
  const uint64_t entries = get(directory, big ? 8 : 2);
  const uint64_t first_entry = directory + (big ? 8 : 2);
  uint64_t claimed = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = first_entry + i * entry_bytes;
    if (entry > data.size() || entry_bytes > data.size() - entry) break;
    const uint64_t type = get(entry + 2, 2);
    const uint64_t count = get(entry + 4, word);
    const uint64_t size = type < std::size(kTypeBytes) ? kTypeBytes[type] : 0;
    // A count beyond the file cannot lie in it: enough to refuse, without overflow.
    if (size != 0 && count > data.size()) return std::numeric_limits<uint64_t>::max();
    if (count * size > static_cast<uint64_t>(word)) claimed += count * size;
  }
  return claimed;
}

Error tiff_error(const Source& src, std::string_view fallback) {
  return make_error(fmt::format("TIFF: {}", src.first_error.empty() ? std::string(fallback)
                                                                     : src.first_error));
}

// The rows that one read of the RGBA interface should take: one strip or one row of tiles, so
// that no piece is decoded twice.
uint32_t rows_per_piece(TIFF* tif, uint32_t height) {
  uint32_t rows = height;
  TIFFGetFieldDefaulted(tif, TIFFIsTiled(tif) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &rows);
  return std::clamp<uint32_t>(rows, 1, height);
}

// The image as ABGR words in stored order, a strip (or row of tiles) at a time, the clock
// looked at between them. REQUIRES: TIFFRGBAImageOK.
Result<void> read_raster(TIFF* tif, const Source& src, uint16_t orientation,
                         DecodeClock& clock, std::vector<uint32_t>& raster) {
  char reason[1024] = {};
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tif, 1, reason)) {
    return make_error(fmt::format("TIFF: {}", reason));
  }
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
  // Asking for the file's own orientation keeps libtiff from flipping rows or columns: the
  // pixels come in stored order and the caller turns them like every other format's.
  image.req_orientation = orientation;
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  const uint32_t band = rows_per_piece(tif, height);
  for (uint32_t row = 0; row < height; row += band) {
    if (clock.overrun(uint64_t{band} * width)) {
      return make_error(fmt::format("TIFF: {}", DecodeClock::kOverrunText));
    }
    image.row_offset = static_cast<int>(row);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.data() + std::size_t{row} * width, width,
                          std::min(band, height - row))) {
      return tiff_error(src, "cannot read the image data");
    }
  }
  return {};
}

}  // namespace

Result<DecodedImage> decode_tiff(std::span<const uint8_t> data, const DecodeShare& share) {
  DecodeClock clock(share.data_bytes_in(data.size()));
  // Fields of an honest file lie side by side in it.
  if (first_directory_value_bytes(data) > data.size()) {
    return make_error("TIFF: the fields of the file claim more bytes than it holds");
  }
  Source src{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return make_error("TIFF: out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(decode_memory_limit(share.data_bytes_in(data.size()))));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &src);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt(
      "image", "rm", &src, read_bytes, write_bytes, seek, close_source, source_size, nullptr,
      nullptr, options.get()));
  if (!tif) return tiff_error(src, "not a TIFF file");

  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t extra_count = 0;
  uint16_t* extra_kinds = nullptr;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds);
  if (auto size = check_image_size(width, height); !size) {
    return make_error(fmt::format("TIFF: {}", size.error()));
  }
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), reason)) return make_error(fmt::format("TIFF: {}", reason));
  if (auto covered = check_strip_data(tif.get(), width, height, data.size()); !covered) {
    return std::move(covered).take_error();
  }
  const bool grey = samples - extra_count == 1 && (photometric == PHOTOMETRIC_MINISBLACK ||
                                                   photometric == PHOTOMETRIC_MINISWHITE);
  const bool alpha = extra_count > 0;
  const uint8_t channels = static_cast<uint8_t>((grey ? 1 : 3) + (alpha ? 1 : 0));
  const uint64_t pixels = uint64_t{width} * height;
  const uint64_t piece_bytes =
      TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
  const uint64_t bytes = pixels * (4 + channels) + piece_bytes + data.size();
  auto reserved = share.reserve(bytes, {width, height}, channels, data.size());
  if (!reserved) return make_error(fmt::format("TIFF: {}", reserved.error()));
  DecodeReservation memory = std::move(reserved).value();

  // libtiff's own reading of the tag only keeps it from flipping the pixels; the orientation
  // reported is read as the lens reader reads this file, so that the two agree.
  uint16_t stored_orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &stored_orientation);
  std::vector<uint32_t> raster;
  try {
    raster.resize(std::size_t{width} * height);
  } catch (const std::bad_alloc&) {
    return make_error("TIFF: out of memory");
  }
  if (auto read = read_raster(tif.get(), src, stored_orientation, clock, raster); !read) {
    return std::move(read).take_error();
  }
  auto image = make_image(width, height, channels, 8);
  if (!image) return make_error(fmt::format("TIFF: {}", image.error()));
  uint8_t* out = image->samples8.data();
  for (uint32_t pixel : raster) {
    uint8_t rgba[4] = {static_cast<uint8_t>(TIFFGetR(pixel)), static_cast<uint8_t>(TIFFGetG(pixel)),
                       static_cast<uint8_t>(TIFFGetB(pixel)),
                       static_cast<uint8_t>(TIFFGetA(pixel))};
    // libtiff hands alpha images over premultiplied (it multiplies unassociated alpha itself);
    // an Image carries straight alpha.
    if (alpha) unpremultiply(rgba);
    if (grey) {
      *out++ = rgba[0];
    } else {
      out = std::copy(rgba, rgba + 3, out);
    }
    if (alpha) *out++ = rgba[3];
  }
  return DecodedImage{std::move(image).value(), width, height,
                      exif_orientation(ExifContainer::kTiff, data), std::move(memory)};
}

}  // namespace vorn
