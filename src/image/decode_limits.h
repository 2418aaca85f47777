// What one decode of a file from outside may cost, stated once; every decoder, the file's read
// (image_file.h), the budget (decode_budget.h), the decode's share of it (decode_share.h) and
// the decode's clock (decode_clock.h) apply these figures and no others.
//
// Two figures of a file enter every limit:
// - its size: the bytes a read of it yields, at most what its file system reports;
// - its data bytes: of those, the ones outside its holes (a dense file's data bytes are its
//   size). Every allowance below is reckoned from the data bytes, so a sparse file cannot buy
//   memory or time with zeros that are not on the disk.
//
// The limits, each refused with an error like a damaged file's:
// - an image of more than kMaxImagePixels, or one side 0 (check_image_size);
// - image data too small for the size it claims at its format's best ratio
//   (check_data_covers);
// - a file larger than kMaxDecodeAllocation, or one whose size is beyond what its data bytes
//   warrant (decode_memory_limit), refused before it is read;
// - a decode holding more than decode_memory_limit(data bytes), its file's bytes and its
//   caller's copies of the image included (check_decode_memory);
// - a decode running longer than its processor time, kDecodeBaseTimeNs and
//   kDecodeTimeNsPerDataByte more per data byte (DecodeClock).
// Beside these per-file limits, all decodes of the process together hold at most
// kDecodeBudgetBytes, and their parts beyond kOwnDecodeBytesPerDataByte at most
// kDecodeMemoryFloor (decode_budget.h says how decodes wait for it).
#pragma once

#include <cstdint>

#include "utils/result.h"

namespace vorn {

// No decoder allocates for an image larger than this: a header claiming more is rejected
// before anything is allocated, so a hostile or damaged file cannot exhaust memory.
inline constexpr uint64_t kMaxImagePixels = 200'000'000;
// The largest file read for a decode, and the cap of any single buffer a file's header can
// ask a decoder library for.
inline constexpr uint64_t kMaxDecodeAllocation = uint64_t{2} << 30;

// What one decode may hold: this many bytes per data byte of its file, and at least the floor.
// Every format's best case (a flat picture) reaches far more pixels per byte than any photo,
// so this, not the formats' own bounds, is what keeps a small file from costing gigabytes: a
// file of up to 1 MiB holds at most 192 MiB, a 10 MiB one 1.9 GiB.
inline constexpr uint64_t kDecodeBytesPerDataByte = 192;
inline constexpr uint64_t kDecodeMemoryFloor = uint64_t{192} << 20;
// What one decode holds beside the others for each data byte: a photo's decode, its caller's
// copies included, stays within it (a JPEG or WebP of low quality comes nearest, at about 30),
// a flat picture or a sparse file's zeros go far beyond. The part beyond is drawn from one
// floor of kDecodeMemoryFloor for all decodes together.
inline constexpr uint64_t kOwnDecodeBytesPerDataByte = 32;
// About 1 GiB for all decodes together: room for several 45 MP photos decoded at once at full
// size.
inline constexpr uint64_t kDecodeBudgetBytes = uint64_t{1} << 30;

// 1.5 s of the decoding thread's processor time, and 0.1 s more per megabyte of data, so that
// a large photo is never stopped for being large.
inline constexpr int64_t kDecodeBaseTimeNs = 1'500'000'000;
inline constexpr int64_t kDecodeTimeNsPerDataByte = 100;

// Fails when either side is 0 or the image exceeds kMaxImagePixels; the text names the size.
Result<void> check_image_size(uint64_t width, uint64_t height);

// Fails when a width x height image cannot come from `size` bytes of encoded data, the format
// producing at most `max_pixels_per_byte` pixels from one byte (a bound set by its best
// compression). Decoders check this before reserving memory, so a file of a few hundred bytes
// claiming a huge image is refused instead of filling gigabytes with nothing.
Result<void> check_data_covers(uint64_t width, uint64_t height, uint64_t size,
                               uint64_t max_pixels_per_byte);

// The most a decode of a file of `data_bytes` may hold, and whether `bytes` stay within it; the
// text of a refusal names both.
uint64_t decode_memory_limit(uint64_t data_bytes);
Result<void> check_decode_memory(uint64_t bytes, uint64_t data_bytes);

}  // namespace vorn
