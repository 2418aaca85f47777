// The HEIF box walk that finds a file's EXIF data. Exiv2 0.27 reads HEIF only through its
// optional BMFF support, which this program does not rely on, so this small walker finds the
// Exif item and hands its TIFF bytes to Exiv2's EXIF parser.
//
// The input is untrusted: every box size, item count and extent is checked against the bytes
// that really exist, work is bounded by the file's size, and nothing follows an offset twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn {

// Random access to the bytes of one file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` with the bytes at `offset`; false when they are not all there or reading failed.
  virtual bool read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

// True when `head` (the first bytes of a file) opens with an "ftyp" box naming a HEIF brand.
bool is_heif(std::span<const uint8_t> head);

// The TIFF structure ("II*\0" or "MM\0*" onwards) of the first item of type "Exif" in the
// file's "meta" box, its extents joined in order; absent when the file has none or any box,
// item or extent on the way is damaged.
std::optional<std::vector<uint8_t>> find_heif_exif(ByteSource& source);

}  // namespace vorn
