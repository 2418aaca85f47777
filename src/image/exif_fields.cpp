#include "image/exif_fields.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "utils/byte_order.h"

namespace vorn {
namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagExifDirectory = 0x8769;
constexpr uint16_t kTagFocalLength = 0x920A;
constexpr uint16_t kTagLensModel = 0xA434;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;
constexpr uint16_t kTypeLong8 = 16;
constexpr uint16_t kTypeIfd8 = 18;
constexpr std::array<uint8_t, 6> kExifMarker = {'E', 'x', 'i', 'f', 0, 0};

// The two TIFF layouts: the classic one of 32-bit offsets, and BigTIFF's of 64-bit offsets,
// counts and entry values, which a camera never writes into an EXIF segment but a TIFF file
// may be. A directory is a count, its entries and the offset of the next directory.
struct TiffLayout {
  uint64_t header_bytes = 8;
  int word = 4;         // bytes of an offset, of an entry's count and of its value
  int entry_count = 2;  // bytes of a directory's entry count
  uint64_t entry_bytes = 12;
};

constexpr TiffLayout kClassicTiff{};
constexpr TiffLayout kBigTiff{16, 8, 8, 20};

// Integers of one byte order over the block.
class TiffBytes {
 public:
  TiffBytes(ByteSource& source, uint64_t start, bool little, TiffLayout layout)
      : source_(source), start_(start), little_(little), layout_(layout) {}

  const TiffLayout& layout() const { return layout_; }

  // The unsigned integer of `width` bytes (1, 2, 4 or 8) at `at`, from the start of the TIFF
  // header; absent past the block's end.
  std::optional<uint64_t> get(uint64_t at, int width) const {
    std::array<uint8_t, 8> raw{};
    if (!read(at, std::span(raw).first(static_cast<size_t>(width)))) return std::nullopt;
    return decode(std::span<const uint8_t>(raw).first(static_cast<size_t>(width)));
  }
  uint64_t decode(std::span<const uint8_t> raw) const {
    return little_ ? load_little_endian(raw) : load_big_endian(raw);
  }
  // The bytes from the start of the TIFF header to the block's end.
  uint64_t size() const { return source_.size() - std::min(start_, source_.size()); }
  // Whether `length` bytes at `at` lie in the block.
  bool holds(uint64_t at, uint64_t length) const { return at <= size() && length <= size() - at; }
  bool read(uint64_t at, std::span<uint8_t> out) const {
    return at <= std::numeric_limits<uint64_t>::max() - start_ && source_.read_at(start_ + at, out);
  }

 private:
  ByteSource& source_;
  uint64_t start_;
  bool little_;
  TiffLayout layout_;
};

struct DirectoryEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  std::span<const uint8_t> value;  // the value itself when it fits, else its offset
};

struct NumberType {
  int width = 0;  // bytes of one integer (of each half of a rational); 0: not a number type
  bool is_signed = false;
  bool rational = false;
};

// By TIFF type: 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL, 6 SBYTE, 8 SSHORT, 9 SLONG, 10 SRATIONAL.
NumberType number_type(uint16_t type) {
  // clang-format off
  static constexpr NumberType kTypes[] = {{}, {1}, {}, {2}, {4}, {4, false, true}, {1, true}, {},
                                          {2, true}, {4, true}, {4, true, true}};
  // clang-format on
  return type < std::size(kTypes) ? kTypes[type] : NumberType{};
}

enum class NumberTypes { kAny, kRational };

// Where a directory lies in the block: its count, entries and next-directory offset.
struct DirectorySpan {
  uint64_t at = 0;
  uint64_t end = 0;
  bool overlaps(uint64_t from, uint64_t bytes) const { return from < end && at < from + bytes; }
};

// One walk over the block's directories. Every structure it reads must lie whole in the block:
// a directory that does not, or that overlaps the directory walked before it (an Exif pointer
// back into IFD0), a value of a field it copies that does not, or a value whose offset points
// back into the header or into the directory that holds it, marks the whole block damaged.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(const TiffBytes& in) : in_(in) {}

  bool damaged() const { return damaged_; }

  // Calls `visit(entry, entry_at)` for the first kMaxExifEntries entries of the directory at
  // `at`.
  template <typename Visit>
  void directory(uint64_t at, Visit visit) {
    const TiffLayout& layout = in_.layout();
    const std::optional<uint64_t> count = in_.get(at, layout.entry_count);
    if (!count || at < layout.header_bytes) {
      damaged_ = true;
      return;
    }
    const uint64_t read = std::min<uint64_t>(*count, kMaxExifEntries);
    const uint64_t first_entry = at + static_cast<uint64_t>(layout.entry_count);
    if (!in_.holds(first_entry, read * layout.entry_bytes)) {
      damaged_ = true;
      return;
    }
    // Entries past the block are never read, so the claimed end is kept within it.
    const uint64_t claimed =
        std::min(*count, in_.size() / layout.entry_bytes + 1) * layout.entry_bytes;
    const DirectorySpan span{at, first_entry + claimed + static_cast<uint64_t>(layout.word)};
    if (current_ && current_->overlaps(span.at, span.end - span.at)) {
      damaged_ = true;
      return;
    }
    current_ = span;
    for (uint64_t i = 0; i < read && !damaged_; ++i) {
      const uint64_t entry_at = first_entry + i * layout.entry_bytes;
      std::array<uint8_t, 20> raw{};
      const auto bytes = std::span(raw).first(layout.entry_bytes);
      if (!in_.read(entry_at, bytes)) {
        damaged_ = true;
        return;
      }
      const auto word = static_cast<size_t>(layout.word);
      const DirectoryEntry entry{static_cast<uint16_t>(in_.decode(bytes.first(2))),
                                 static_cast<uint16_t>(in_.decode(bytes.subspan(2, 2))),
                                 in_.decode(bytes.subspan(4, word)), bytes.subspan(4 + word, word)};
      visit(entry, entry_at + 4 + word);
    }
  }

  // The first value of a number field of an accepted type; absent for another type or no
  // value.
  std::optional<ExifNumber> first_number(const DirectoryEntry& entry, uint64_t value_field_at,
                                         NumberTypes accepted) {
    const NumberType type = number_type(entry.type);
    if (type.width == 0 || (accepted == NumberTypes::kRational && !type.rational) ||
        entry.count < 1) {
      return std::nullopt;
    }
    const uint64_t bytes = static_cast<uint64_t>(type.width) * (type.rational ? 2 : 1);
    // Only the first value is read, but a field whose values run past the block is damaged.
    const std::optional<uint64_t> at = value_at(entry, value_field_at, bytes);
    if (!at) return std::nullopt;
    auto read = [&](uint64_t where) -> std::optional<int64_t> {
      const std::optional<uint64_t> raw = in_.get(where, type.width);
      if (!raw) damaged_ = true;
      if (!raw || !type.is_signed) return raw;
      const int shift = 64 - 8 * type.width;
      return static_cast<int64_t>(*raw << shift) >> shift;
    };
    const std::optional<int64_t> numerator = read(*at);
    if (!numerator) return std::nullopt;
    if (!type.rational) return ExifNumber{*numerator, 1};
    const std::optional<int64_t> denominator = read(*at + static_cast<uint64_t>(type.width));
    if (!denominator) return std::nullopt;
    return ExifNumber{*numerator, *denominator};
  }

  // The bytes of an ASCII field; absent for another type or one longer than
  // kMaxLensModelBytes.
  std::optional<std::string> ascii(const DirectoryEntry& entry, uint64_t value_field_at) {
    if (entry.type != kTypeAscii) return std::nullopt;
    const std::optional<uint64_t> at = value_at(entry, value_field_at, 1);
    if (!at || entry.count > kMaxLensModelBytes) return std::nullopt;
    std::string text(entry.count, '\0');
    if (!in_.read(*at, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()))) {
      damaged_ = true;
      return std::nullopt;
    }
    return text;
  }

 private:
  // Where the entry's values of `width` bytes each lie: in the entry's value field at
  // `value_field_at` when they fit, else at the offset it holds. Absent, and the block
  // damaged, when they do not lie where a value can.
  std::optional<uint64_t> value_at(const DirectoryEntry& entry, uint64_t value_field_at,
                                   uint64_t width) {
    // More values than the block has bytes cannot lie in it, whatever their offset.
    if (entry.count > in_.size() / width) {
      damaged_ = true;
      return std::nullopt;
    }
    const uint64_t bytes = entry.count * width;
    if (bytes <= entry.value.size()) return value_field_at;
    const uint64_t at = in_.decode(entry.value);
    const bool in_header = at < in_.layout().header_bytes;
    if (!in_.holds(at, bytes) || in_header || current_->overlaps(at, bytes)) {
      damaged_ = true;
      return std::nullopt;
    }
    return at;
  }

  const TiffBytes& in_;
  std::optional<DirectorySpan> current_;  // the directory being walked
  bool damaged_ = false;
};

bool starts_with(ByteSource& source, uint64_t at, std::span<const uint8_t> prefix) {
  std::array<uint8_t, 8> raw{};
  const auto head = std::span(raw).first(prefix.size());
  return source.read_at(at, head) && std::equal(prefix.begin(), prefix.end(), head.begin());
}

// The TIFF header at `start`: its byte order and layout, and the offset of IFD0; absent when
// there is none.
struct TiffHeader {
  bool little = false;
  TiffLayout layout;
  uint64_t first_directory = 0;
};

std::optional<TiffHeader> tiff_header(ByteSource& block, uint64_t start) {
  std::array<uint8_t, 16> raw{};
  if (!block.read_at(start, std::span(raw).first(8))) return std::nullopt;
  const bool little = raw[0] == 'I' && raw[1] == 'I';
  if (!little && !(raw[0] == 'M' && raw[1] == 'M')) return std::nullopt;
  auto load = [little](std::span<const uint8_t> bytes) {
    return little ? load_little_endian(bytes) : load_big_endian(bytes);
  };
  const std::span<const uint8_t> bytes(raw);
  switch (load(bytes.subspan(2, 2))) {
    case 42:
      return TiffHeader{little, kClassicTiff, load(bytes.subspan(4, 4))};
    case 43:
      // Offsets of 8 bytes, then two bytes of zero, then the offset of IFD0.
      if (load(bytes.subspan(4, 2)) != 8 || load(bytes.subspan(6, 2)) != 0 ||
          !block.read_at(start + 8, std::span(raw).subspan(8, 8))) {
        return std::nullopt;
      }
      return TiffHeader{little, kBigTiff, load(bytes.subspan(8, 8))};
    default:
      return std::nullopt;
  }
}

bool is_exif_pointer_type(uint16_t type, const TiffLayout& layout) {
  return type == kTypeLong || type == kTypeIfd ||
         (layout.word == 8 && (type == kTypeLong8 || type == kTypeIfd8));
}

}  // namespace

ExifFields read_exif_fields(ByteSource& block) {
  const uint64_t start = starts_with(block, 0, kExifMarker) ? kExifMarker.size() : 0;
  const std::optional<TiffHeader> header = tiff_header(block, start);
  if (!header) return {};
  const TiffBytes in(block, start, header->little, header->layout);
  ExifFields fields;
  DirectoryWalk walk(in);
  bool orientation_seen = false;
  std::optional<uint64_t> exif_directory;
  walk.directory(header->first_directory, [&](const DirectoryEntry& entry, uint64_t value_at) {
    if (entry.tag == kTagOrientation && !std::exchange(orientation_seen, true)) {
      fields.orientation = walk.first_number(entry, value_at, NumberTypes::kAny);
    } else if (entry.tag == kTagExifDirectory && !exif_directory && entry.count >= 1 &&
               is_exif_pointer_type(entry.type, header->layout)) {
      // A LONG in a BigTIFF entry's eight value bytes is its first four.
      const size_t width = entry.type == kTypeLong || entry.type == kTypeIfd ? 4 : 8;
      exif_directory = in.decode(entry.value.first(width));
    }
  });
  // The Exif directory is walked whichever fields the caller wants: damage there is damage of
  // the block, and then none of its fields is taken, the orientation neither.
  if (exif_directory && !walk.damaged()) {
    bool lens_seen = false;
    bool focal_seen = false;
    walk.directory(*exif_directory, [&](const DirectoryEntry& entry, uint64_t value_at) {
      if (entry.tag == kTagLensModel && !std::exchange(lens_seen, true)) {
        fields.lens_model = walk.ascii(entry, value_at);
      } else if (entry.tag == kTagFocalLength && !std::exchange(focal_seen, true)) {
        fields.focal_length = walk.first_number(entry, value_at, NumberTypes::kRational);
      }
    });
  }
  if (walk.damaged()) return {};
  return fields;
}

}  // namespace vorn
