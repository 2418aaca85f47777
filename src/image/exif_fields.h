// The three EXIF fields this program uses, read from a TIFF-structured EXIF block without
// trusting it: Orientation from the first directory (IFD0), LensModel and FocalLength from the
// Exif sub-directory that IFD0 points to.
//
// A general metadata library (Exiv2 was used before) parses every directory and copies every
// field's value, so a crafted block of a thousand fields that all claim the same megabyte cost
// gigabytes, and it inflated ICC profiles and text chunks on the way. This reader walks at most
// two directories and kMaxExifEntries entries of each, follows nothing else, and copies only
// the three values (a LensModel at most kMaxLensModelBytes long).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/byte_source.h"

namespace vorn {

// More than any camera writes (JPEG's APP1 segment holds at most 64 KB); an EXIF block that a
// container keeps apart from its image data is refused beyond this.
inline constexpr uint64_t kMaxExifBlockBytes = uint64_t{1} << 20;
// Cameras write well under a hundred entries to a directory; Exiv2 refused directories of more
// than 256, of which the first 256 are read here.
inline constexpr uint32_t kMaxExifEntries = 256;
// The bytes of a LensModel field, its closing NUL among them.
inline constexpr uint32_t kMaxLensModelBytes = 1024;

// The first value of a numeric field: an integer type (BYTE, SHORT, LONG and their signed
// forms) as numerator over 1, a RATIONAL or SRATIONAL as stored (the denominator may be 0).
struct ExifNumber {
  int64_t numerator = 0;
  int64_t denominator = 1;
};

struct ExifFields {
  std::optional<ExifNumber> orientation;   // 0x0112 of IFD0
  std::optional<std::string> lens_model;   // 0xA434 of the Exif directory, when ASCII: its bytes
  std::optional<ExifNumber> focal_length;  // 0x920A of the Exif directory, when RATIONAL or
                                           // SRATIONAL
};

// `block` holds the TIFF structure, classic ("II*\0" or "MM\0*" onwards) or BigTIFF ("II+\0"
// or "MM\0+", 64-bit offsets), optionally preceded by the "Exif\0\0" marker that JPEG's APP1
// segment (and some other writers) put before it. A field that is missing, of another type
// or without values is absent, as is a LensModel field of more than kMaxLensModelBytes (its
// closing NUL counted); the first of repeated tags counts. A damaged block gives no field at
// all, whichever of them the caller wants: one without a TIFF header, or where a directory
// walked (IFD0, and the Exif directory it points to, always both) or the value of a field
// read does not lie whole in the block, where the Exif directory overlaps IFD0, or where a
// value's offset points into the header or into the directory that holds it.
ExifFields read_exif_fields(ByteSource& block);

}  // namespace vorn
