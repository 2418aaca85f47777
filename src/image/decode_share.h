// The share of the decode budget one decode reserves before it allocates: what the decoder
// holds (its output, its library's image-sized buffers, the file's bytes) and what its caller
// holds beside the decoded image until it lets go of it (the reduction to its box with its
// float intermediate, and the turned, converted and encoded copies of the reduced image). The
// whole is checked against what the file warrants (check_decode_memory), so one file's decode
// never holds more than that, and the part beyond kOwnDecodeBytesPerFileByte of the file's
// bytes is drawn from the budget's shared floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/decode_budget.h"
#include "image/image.h"
#include "image/image_resize.h"
#include "utils/result.h"

namespace vorn {

struct DecodeShare {
  DecodeBudget* budget = &process_decode_budget();
  // The bytes that count for the file's allowances (memory and processor time): the bytes of
  // data it holds, which for a sparse file are fewer than its size. 0: all the data's bytes.
  uint64_t file_bytes = 0;
  // The box the caller reduces the decoded image to (fitted inside it, or exactly its size
  // with kExact) before turning or converting it; absent: it keeps the image as decoded.
  std::optional<ImageSize> box;
  CoverFit fit = CoverFit::kFitInside;
  // The decode's reservation, taken open (open_reading) before its file was read; reserve grows
  // and settles it instead of reserving anew. Absent: the data was in memory before the decode.
  DecodeReservation* opened = nullptr;

  // The bytes of `data_bytes` of encoded data that count for its allowances.
  uint64_t allowance(std::size_t data_bytes) const;

  // The caller's copies of a decoded image of `size` with `channels` 8-bit samples.
  uint64_t follow_up_bytes(ImageSize size, uint8_t channels) const;

  // Reserves the `data_bytes` of a file, open (DecodeBudget::reserve_open), before they are
  // read. REQUIRES: they are within decode_memory_limit(allowance(data_bytes)).
  DecodeReservation open_reading(std::size_t data_bytes) const;

  // Reserves `decoder_bytes` plus follow_up_bytes(size, channels), or fails with
  // check_decode_memory's text when that is more than `data_bytes` of data warrant. With
  // `opened`, grows that reservation to it, settles it and hands it over. REQUIRES: called once
  // per decode.
  Result<DecodeReservation> reserve(uint64_t decoder_bytes, ImageSize size, uint8_t channels,
                                    std::size_t data_bytes) const;

 private:
  // Of `bytes` held for `data_bytes` of data, the part drawn from the floor.
  uint64_t floor_part(uint64_t bytes, std::size_t data_bytes) const;
};

}  // namespace vorn
