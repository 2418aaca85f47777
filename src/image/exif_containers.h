// Where each file format keeps its EXIF block, and the three fields read from it: a TIFF file
// is itself the block; JPEG keeps it in an APP1 segment, PNG in an eXIf chunk, WebP in an EXIF
// chunk, HEIF in its Exif item (heif_boxes.h). Only segment, chunk and box headers are read on
// the way; nothing is inflated (PNG's text chunks and ICC profiles are skipped unread).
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

// The fields of the file's EXIF block (IFD0 and its Exif directory); none when the file has no
// block, a damaged one, or one larger than kMaxExifBlockBytes kept apart from the image, or
// when the walk to it outruns `clock`.
ExifFields read_container_exif(ExifContainer container, ByteSource& file, DecodeClock& clock);

}  // namespace vorn
