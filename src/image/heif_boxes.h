// The HEIF box walk that finds a file's EXIF data: the Exif item, whose TIFF bytes the EXIF
// field reader (exif_fields.h) then reads.
//
// The input is untrusted: every box size, item count and extent is checked against the bytes
// that really exist, work is bounded by the file's size, and nothing follows an offset twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "utils/byte_source.h"

namespace vorn {

// True when `head` (the first bytes of a file) opens with an "ftyp" box naming a HEIF brand.
bool is_heif(std::span<const uint8_t> head);

// The TIFF structure ("II*\0" or "MM\0*" onwards) of the first item of type "Exif" in the
// file's "meta" box, its extents joined in order; absent when the file has none, when any box,
// item or extent on the way is damaged, or when the joined extents (several may list the same
// bytes) come to more than kMaxExifBlockBytes.
std::optional<std::vector<uint8_t>> find_heif_exif(ByteSource& source);

}  // namespace vorn
