#include "utils/image/exif_orientation.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

// One tag of the first directory is all that is needed here, from bytes the decoder already
// holds: a full metadata library would parse every directory (and XMP) of each decoded photo.

namespace vorn {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr std::array<uint8_t, 6> kExifMarker = {'E', 'x', 'i', 'f', 0, 0};

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool little) : bytes_(bytes), little_(little) {}
  bool has(std::size_t at, std::size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  // REQUIRES: has(at, size) for size 1, 2 or 4.
  uint32_t get(std::size_t at, int size) const {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
      const uint8_t byte = bytes_[at + static_cast<std::size_t>(little_ ? size - 1 - i : i)];
      v = (v << 8) | byte;
    }
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  bool little_;
};

// The first value of the directory entry at `entry` when its type is an integer or a rational
// one, as a whole number; nothing for another type, a rational that is not whole, or a value
// that lies outside the block. Cameras store Orientation as SHORT, but some write LONG (and
// readers such as exiftool take any of them).
std::optional<int64_t> first_integer(const Reader& in, std::size_t entry) {
  struct NumberType {
    int size = 0;  // bytes of one integer (of each half of a rational); 0: not a number type
    bool is_signed = false;
    bool rational = false;
  };
  // By TIFF type: 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL, 6 SBYTE, 8 SSHORT, 9 SLONG, 10 SRATIONAL.
  // clang-format off
  static constexpr NumberType kTypes[] = {{}, {1}, {}, {2}, {4}, {4, false, true}, {1, true}, {},
                                          {2, true}, {4, true}, {4, true, true}};
  // clang-format on
  const uint32_t type = in.get(entry + 2, 2);
  if (type >= std::size(kTypes) || kTypes[type].size == 0) return std::nullopt;
  const int size = kTypes[type].size;
  const bool is_signed = kTypes[type].is_signed;
  const bool rational = kTypes[type].rational;
  if (in.get(entry + 4, 4) < 1) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(size) * (rational ? 2 : 1);
  // A value of up to four bytes sits in the entry itself, a longer one at the offset it holds.
  const std::size_t at = bytes <= 4 ? entry + 8 : in.get(entry + 8, 4);
  if (!in.has(at, bytes)) return std::nullopt;
  auto read = [&](std::size_t where) -> int64_t {
    const uint32_t raw = in.get(where, size);
    if (!is_signed) return raw;
    const int shift = 32 - 8 * size;
    return static_cast<int32_t>(raw << shift) >> shift;
  };
  const int64_t value = read(at);
  if (!rational) return value;
  const int64_t denominator = read(at + static_cast<std::size_t>(size));
  if (denominator == 0 || value % denominator != 0) return std::nullopt;
  return value / denominator;
}

}  // namespace

uint8_t exif_orientation(std::span<const uint8_t> exif) {
  if (exif.size() >= kExifMarker.size() &&
      std::equal(kExifMarker.begin(), kExifMarker.end(), exif.begin())) {
    exif = exif.subspan(kExifMarker.size());
  }
  if (exif.size() < 8) return kOrientationNormal;
  const bool little = exif[0] == 'I' && exif[1] == 'I';
  if (!little && !(exif[0] == 'M' && exif[1] == 'M')) return kOrientationNormal;
  const Reader in(exif, little);
  if (in.get(2, 2) != 42) return kOrientationNormal;
  const std::size_t ifd = in.get(4, 4);
  if (!in.has(ifd, 2)) return kOrientationNormal;
  const uint32_t count = in.get(ifd, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    if (!in.has(entry, 12)) break;
    if (in.get(entry, 2) != kOrientationTag) continue;
    const std::optional<int64_t> value = first_integer(in, entry);
    // Out of 1..8 the value says nothing that can be trusted.
    if (value && *value >= 1 && *value <= 8) return static_cast<uint8_t>(*value);
    break;
  }
  return kOrientationNormal;
}

}  // namespace vorn
