// Where each file format keeps its EXIF block, and the fields read from it: a TIFF file
// (BigTIFF too) is itself the block; JPEG keeps it in the first Exif APP1 segment before the
// scans, found between segments as libjpeg finds their markers, PNG in the
// first eXIf chunk before the image data (whose checksum must hold), WebP in the first EXIF
// chunk, HEIF in its Exif item (heif_boxes.h). Only segment, chunk and box headers are read on
// the way; nothing is inflated (PNG's text chunks and ICC profiles are skipped unread). This is
// the one walk to a file's block: the decoders' orientation and the lens reader both take it,
// so that they never read two different blocks of one file.
#pragma once

#include <cstdint>
#include <span>

#include "image/decode_clock.h"
#include "image/exif_fields.h"
#include "utils/byte_source.h"

namespace vorn {

enum class ExifContainer { kUnknown, kTiff, kJpeg, kPng, kHeif, kWebp };

// From the file's first bytes (4,096 are plenty), tried as TIFF, JPEG, PNG, HEIF, WebP.
ExifContainer recognise_exif_container(std::span<const uint8_t> head);

// The fields of the file's EXIF block (read_exif_fields); none when the file has no block, a
// damaged one, or one larger than kMaxExifBlockBytes kept apart from the image, or when the
// walk to it outruns `clock`.
ExifFields read_container_exif(ExifContainer container, ByteSource& file, DecodeClock& clock);

}  // namespace vorn
