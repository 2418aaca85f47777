#include "image/exif_fields.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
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
constexpr size_t kEntryBytes = 12;
constexpr std::array<uint8_t, 6> kExifMarker = {'E', 'x', 'i', 'f', 0, 0};

// Integers of one byte order over the block.
class TiffBytes {
 public:
  TiffBytes(ByteSource& source, uint64_t start, bool little)
      : source_(source), start_(start), little_(little) {}

  // The unsigned integer of `width` bytes (1, 2 or 4) at `at`, from the start of the TIFF
  // header; absent past the block's end.
  std::optional<uint32_t> get(uint64_t at, int width) const {
    std::array<uint8_t, 4> raw{};
    if (!read(at, std::span(raw).first(static_cast<size_t>(width)))) return std::nullopt;
    return decode(std::span<const uint8_t>(raw).first(static_cast<size_t>(width)));
  }
  uint32_t decode(std::span<const uint8_t> raw) const {
    return static_cast<uint32_t>(little_ ? load_little_endian(raw) : load_big_endian(raw));
  }
  // Whether `length` bytes at `at` lie in the block.
  bool holds(uint64_t at, uint64_t length) const {
    const uint64_t size = source_.size() - std::min(start_, source_.size());
    return at <= size && length <= size - at;
  }
  bool read(uint64_t at, std::span<uint8_t> out) const {
    return at <= std::numeric_limits<uint64_t>::max() - start_ && source_.read_at(start_ + at, out);
  }

 private:
  ByteSource& source_;
  uint64_t start_;
  bool little_;
};

struct DirectoryEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::array<uint8_t, 4> value{};  // the value itself when it fits, else its offset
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

// One walk over the block's directories. Every structure it reads must lie whole in the block:
// a directory, or a value of a field it copies, that does not, or a value whose offset points
// back into the header or into the directory that holds it, marks the whole block damaged.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(const TiffBytes& in) : in_(in) {}

  bool damaged() const { return damaged_; }

  // Calls `visit(entry, entry_at)` for the first kMaxExifEntries entries of the directory at
  // `at`.
  template <typename Visit>
  void directory(uint64_t at, Visit visit) {
    const std::optional<uint32_t> count = in_.get(at, 2);
    if (!count || at < kHeaderBytes) {
      damaged_ = true;
      return;
    }
    const uint32_t read = std::min(*count, kMaxExifEntries);
    if (!in_.holds(at + 2, uint64_t{read} * kEntryBytes)) {
      damaged_ = true;
      return;
    }
    directory_at_ = at;
    directory_end_ = at + 2 + uint64_t{*count} * kEntryBytes + 4;
    for (uint32_t i = 0; i < read && !damaged_; ++i) {
      const uint64_t entry_at = at + 2 + uint64_t{i} * kEntryBytes;
      std::array<uint8_t, kEntryBytes> raw{};
      if (!in_.read(entry_at, raw)) {
        damaged_ = true;
        return;
      }
      const std::span<const uint8_t> bytes(raw);
      DirectoryEntry entry{static_cast<uint16_t>(in_.decode(bytes.first(2))),
                           static_cast<uint16_t>(in_.decode(bytes.subspan(2, 2))),
                           in_.decode(bytes.subspan(4, 4)),
                           {}};
      std::copy_n(raw.begin() + 8, 4, entry.value.begin());
      visit(entry, entry_at);
    }
  }

  // The first value of a number field of an accepted type; absent for another type or no
  // value.
  std::optional<ExifNumber> first_number(const DirectoryEntry& entry, uint64_t entry_at,
                                         NumberTypes accepted) {
    const NumberType type = number_type(entry.type);
    if (type.width == 0 || (accepted == NumberTypes::kRational && !type.rational) ||
        entry.count < 1) {
      return std::nullopt;
    }
    const uint64_t bytes = static_cast<uint64_t>(type.width) * (type.rational ? 2 : 1);
    // Only the first value is read, but a field whose values run past the block is damaged.
    const std::optional<uint64_t> at = value_at(entry, entry_at, bytes * entry.count);
    if (!at) return std::nullopt;
    auto read = [&](uint64_t where) -> std::optional<int64_t> {
      const std::optional<uint32_t> raw = in_.get(where, type.width);
      if (!raw) damaged_ = true;
      if (!raw || !type.is_signed) return raw;
      const int shift = 32 - 8 * type.width;
      return static_cast<int32_t>(*raw << shift) >> shift;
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
  std::optional<std::string> ascii(const DirectoryEntry& entry, uint64_t entry_at) {
    if (entry.type != kTypeAscii) return std::nullopt;
    const std::optional<uint64_t> at = value_at(entry, entry_at, entry.count);
    if (!at || entry.count > kMaxLensModelBytes) return std::nullopt;
    std::string text(entry.count, '\0');
    if (!in_.read(*at, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()))) {
      damaged_ = true;
      return std::nullopt;
    }
    return text;
  }

 private:
  static constexpr uint64_t kHeaderBytes = 8;

  // Where the entry's `bytes` of value lie: in the entry itself when they fit in four bytes,
  // else at the offset it holds. Absent, and the block damaged, when they do not lie where a
  // value can.
  std::optional<uint64_t> value_at(const DirectoryEntry& entry, uint64_t entry_at, uint64_t bytes) {
    if (bytes <= 4) return entry_at + 8;
    const uint64_t at = in_.decode(entry.value);
    const bool in_header = at < kHeaderBytes;
    const bool in_directory = at < directory_end_ && directory_at_ < at + bytes;
    if (!in_.holds(at, bytes) || in_header || in_directory) {
      damaged_ = true;
      return std::nullopt;
    }
    return at;
  }

  const TiffBytes& in_;
  uint64_t directory_at_ = 0;  // of the directory being walked
  uint64_t directory_end_ = 0;
  bool damaged_ = false;
};

bool starts_with(ByteSource& source, uint64_t at, std::span<const uint8_t> prefix) {
  std::array<uint8_t, 8> raw{};
  const auto head = std::span(raw).first(prefix.size());
  return source.read_at(at, head) && std::equal(prefix.begin(), prefix.end(), head.begin());
}

}  // namespace

ExifFields read_exif_fields(ByteSource& block, ExifDirectories directories) {
  const uint64_t start = starts_with(block, 0, kExifMarker) ? kExifMarker.size() : 0;
  static constexpr std::array<uint8_t, 4> kIntel = {'I', 'I', 42, 0};
  static constexpr std::array<uint8_t, 4> kMotorola = {'M', 'M', 0, 42};
  const bool little = starts_with(block, start, kIntel);
  if (!little && !starts_with(block, start, kMotorola)) return {};
  const TiffBytes in(block, start, little);
  const std::optional<uint32_t> first = in.get(4, 4);
  if (!first) return {};
  ExifFields fields;
  DirectoryWalk walk(in);
  bool orientation_seen = false;
  std::optional<uint32_t> exif_directory;
  walk.directory(*first, [&](const DirectoryEntry& entry, uint64_t entry_at) {
    if (entry.tag == kTagOrientation && !std::exchange(orientation_seen, true)) {
      fields.orientation = walk.first_number(entry, entry_at, NumberTypes::kAny);
    } else if (entry.tag == kTagExifDirectory && !exif_directory && entry.count >= 1 &&
               (entry.type == kTypeLong || entry.type == kTypeIfd)) {
      exif_directory = in.decode(entry.value);
    }
  });
  if (directories == ExifDirectories::kFirstAndExif && exif_directory && !walk.damaged()) {
    bool lens_seen = false;
    bool focal_seen = false;
    walk.directory(*exif_directory, [&](const DirectoryEntry& entry, uint64_t entry_at) {
      if (entry.tag == kTagLensModel && !std::exchange(lens_seen, true)) {
        fields.lens_model = walk.ascii(entry, entry_at);
      } else if (entry.tag == kTagFocalLength && !std::exchange(focal_seen, true)) {
        fields.focal_length = walk.first_number(entry, entry_at, NumberTypes::kRational);
      }
    });
  }
  if (walk.damaged()) return {};
  return fields;
}

}  // namespace vorn
