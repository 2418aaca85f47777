#include "utils/image/exif_orientation.h"

#include <algorithm>
#include <array>

// One tag of the first directory is all that is needed here, from bytes the decoder already
// holds: a full metadata library would parse every directory (and XMP) of each decoded photo.

namespace vorn {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr std::array<uint8_t, 6> kExifMarker = {'E', 'x', 'i', 'f', 0, 0};

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool little) : bytes_(bytes), little_(little) {}
  bool has(std::size_t at, std::size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  // REQUIRES: has(at, size) for size 2 or 4.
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
    if (in.get(entry + 2, 2) != kShortType || in.get(entry + 4, 4) < 1) break;
    const uint32_t value = in.get(entry + 8, 2);  // one SHORT sits in the entry itself
    return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : kOrientationNormal;
  }
  return kOrientationNormal;
}

}  // namespace vorn
