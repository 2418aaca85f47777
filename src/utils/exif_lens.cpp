#include "utils/exif_lens.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

// Exiv2 0.27 hands file ownership around as std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>  // not part of exiv2.hpp in 0.27

#include "utils/heif_boxes.h"
#include "utils/regular_file.h"

namespace vorn {
namespace {

constexpr size_t kHeadBytes = 4096;
constexpr std::string_view kNoLens = "----";

enum class Container { kUnknown, kTiff, kJpeg, kPng, kHeif, kWebp };

bool bytes_start_with(std::span<const uint8_t> bytes, std::string_view prefix, size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

Container recognise(std::span<const uint8_t> head) {
  using namespace std::string_view_literals;
  if (bytes_start_with(head, "II*\0"sv) || bytes_start_with(head, "MM\0*"sv)) {
    return Container::kTiff;
  }
  if (bytes_start_with(head, "\xFF\xD8"sv)) return Container::kJpeg;
  if (bytes_start_with(head, "\x89PNG\r\n\x1A\n"sv)) return Container::kPng;
  if (is_heif(head)) return Container::kHeif;
  if (bytes_start_with(head, "RIFF"sv) && bytes_start_with(head, "WEBP"sv, 8)) {
    return Container::kWebp;
  }
  return Container::kUnknown;
}

void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Exiv2 reports every oddity of a damaged file on the standard error stream; damaged files
    // are expected here and simply have no lens data.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    // The XMP toolkit's lazy set-up inside readMetadata is not thread-safe, and backfill runs
    // may read files at the same time.
    Exiv2::XmpParser::initialize();
  });
}

class BasicIoSource : public ByteSource {
 public:
  explicit BasicIoSource(Exiv2::BasicIo& io) : io_(io) {}
  uint64_t size() const override { return io_.size(); }
  bool read_at(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
        io_.seek(static_cast<long>(offset), Exiv2::BasicIo::beg) != 0) {
      return false;
    }
    return io_.read(out.data(), static_cast<long>(out.size())) == static_cast<long>(out.size());
  }

 private:
  Exiv2::BasicIo& io_;
};

// The strings of an EXIF ASCII field: each ends with NUL, the last one possibly without.
std::vector<std::string> split_ascii_field(std::string_view bytes) {
  std::vector<std::string> strings;
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\0') {
      strings.emplace_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  if (strings.back().empty()) strings.pop_back();  // the terminator of the last string
  return strings;
}

std::optional<std::string> lens_of(const Exiv2::ExifData& exif) {
  const auto field = exif.findKey(Exiv2::ExifKey("Exif.Photo.LensModel"));
  if (field == exif.end() || field->typeId() != Exiv2::asciiString) return std::nullopt;
  std::string raw(field->size(), '\0');
  field->copy(reinterpret_cast<Exiv2::byte*>(raw.data()), Exiv2::bigEndian);
  const std::vector<std::string> strings = split_ascii_field(raw);
  if (strings.empty()) return std::nullopt;
  // Joined as they are: two blank strings give " ", which is kept.
  const std::vector<std::string> texts = exif_ascii_strings(strings);
  std::string lens = texts.front();
  for (size_t i = 1; i < texts.size(); ++i) lens += ' ' + texts[i];
  if (lens.empty() || lens == kNoLens) return std::nullopt;
  return lens;
}

bool is_integer_type(Exiv2::TypeId type) {
  switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      return true;
    default:
      return false;
  }
}

// The first value as a quotient: a rational's numerator over its denominator (a zero
// denominator gives infinity or NaN), an integer as it is; nothing for another type.
std::optional<double> first_number(const Exiv2::Exifdatum& field) {
  const Exiv2::TypeId type = field.typeId();
  if (field.count() < 1) return std::nullopt;
  // Some writers store a whole number of millimetres as an integer; exiftool reads those too.
  if (is_integer_type(type)) return static_cast<double>(field.toLong(0));
  if (type != Exiv2::unsignedRational && type != Exiv2::signedRational) return std::nullopt;
  std::vector<Exiv2::byte> raw(field.size());
  if (raw.size() < 8) return std::nullopt;
  field.copy(raw.data(), Exiv2::bigEndian);
  const uint32_t numerator = Exiv2::getULong(raw.data(), Exiv2::bigEndian);
  const uint32_t denominator = Exiv2::getULong(raw.data() + 4, Exiv2::bigEndian);
  if (type == Exiv2::unsignedRational) {
    return static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  return static_cast<double>(static_cast<int32_t>(numerator)) /
         static_cast<double>(static_cast<int32_t>(denominator));
}

std::optional<double> focal_length_of(const Exiv2::ExifData& exif) {
  const auto field = exif.findKey(Exiv2::ExifKey("Exif.Photo.FocalLength"));
  if (field == exif.end()) return std::nullopt;
  const std::optional<double> quotient = first_number(*field);
  if (!quotient || !std::isfinite(*quotient) || *quotient <= 0) return std::nullopt;
  return quotient;
}

std::unique_ptr<Exiv2::Image> image_for(Container container, Exiv2::BasicIo::AutoPtr io) {
  switch (container) {
    case Container::kTiff: return std::make_unique<Exiv2::TiffImage>(io, false);
    case Container::kJpeg: return std::make_unique<Exiv2::JpegImage>(io, false);
    case Container::kPng: return std::make_unique<Exiv2::PngImage>(io, false);
    case Container::kWebp: return std::make_unique<Exiv2::WebPImage>(io);
    case Container::kHeif:
    case Container::kUnknown: break;
  }
  return nullptr;
}

ExifLens unreadable_file(bool unreadable) {
  ExifLens none;
  none.unreadable = unreadable;
  return none;
}

ExifLens read_exif_lens_from(Exiv2::BasicIo::AutoPtr io) {
  // Exiv2 reports damaged data by throwing; here that only means "no lens data".
  try {
    prepare_exiv2();
    // The file could not be read now (busy, no access, an I/O error): that says nothing
    // about its lens, so the photo must be read again later. A file that is gone has none.
    if (io->open() != 0) return unreadable_file(errno != ENOENT && errno != ENOTDIR);
    std::array<uint8_t, kHeadBytes> head{};
    const long head_size = io->read(head.data(), static_cast<long>(head.size()));
    if (head_size <= 0) return unreadable_file(io->error() != 0);
    const Container container = recognise(std::span(head).first(static_cast<size_t>(head_size)));
    Exiv2::ExifData heif_exif;
    const Exiv2::ExifData* exif = &heif_exif;
    std::unique_ptr<Exiv2::Image> image;
    if (container == Container::kHeif) {
      BasicIoSource source(*io);
      const auto tiff = find_heif_exif(source);
      if (!tiff) return {};
      Exiv2::ExifParser::decode(heif_exif, tiff->data(), static_cast<uint32_t>(tiff->size()));
    } else {
      io->close();  // the image reopens it from the start
      image = image_for(container, io);
      if (!image) return {};
      image->readMetadata();
      exif = &image->exifData();
    }
    return {lens_of(*exif), focal_length_of(*exif)};
  } catch (...) {
    return {};
  }
}

}  // namespace

ExifLens read_exif_lens(const std::filesystem::path& path) {
  // Exiv2 opens by path and would wait on a FIFO for ever; it gets the regular file already
  // opened here instead.
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) {
    // Something at the path that cannot be opened as a photo now (no access, busy, not yet a
    // regular file) is read again later; only a missing file has no lens for good.
    std::error_code error;
    return unreadable_file(std::filesystem::exists(path, error));
  }
  return read_exif_lens_from(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(file->path_through_fd())));
}

ExifLens read_exif_lens(std::span<const uint8_t> file_bytes) {
  if (file_bytes.size() > static_cast<size_t>(std::numeric_limits<long>::max())) return {};
  return read_exif_lens_from(Exiv2::BasicIo::AutoPtr(
      new Exiv2::MemIo(file_bytes.data(), static_cast<long>(file_bytes.size()))));
}

std::vector<std::string> exif_ascii_strings(const std::vector<std::string>& strings) {
  std::vector<std::string> texts;
  texts.reserve(strings.size());
  for (const std::string& bytes : strings) {
    std::vector<UChar32> code_points;
    for (size_t i = 0; i < bytes.size();) {
      UChar32 c = 0;
      // Consumes a maximal ill-formed subpart at a time: one U+FFFD per broken sequence.
      U8_NEXT(bytes.data(), i, bytes.size(), c);
      code_points.push_back(c < 0 ? 0xFFFD : c);
    }
    auto is_space = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; };
    const auto first = std::find_if_not(code_points.begin(), code_points.end(), is_space);
    const auto last = std::find_if_not(code_points.rbegin(), std::make_reverse_iterator(first),
                                       is_space).base();
    std::string text;
    for (auto it = first; it != last; ++it) {
      std::array<char, U8_MAX_LENGTH> unit{};
      size_t length = 0;
      U8_APPEND_UNSAFE(unit.data(), length, *it);
      text.append(unit.data(), length);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace vorn
