// The share of the decode budget one decode holds: what the decoder holds (its output, its
// library's image-sized buffers, the file's bytes) and what its caller holds beside the decoded
// image until it lets go of it (the reduction to its box with its float intermediate, and the
// turned, converted and encoded copies of the reduced image). The whole is checked against
// what the file's data bytes warrant (decode_limits.h), and the part beyond
// kOwnDecodeBytesPerDataByte of them is drawn from the budget's shared floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/decode_budget.h"
#include "image/image.h"
#include "image/image_resize.h"
#include "utils/result.h"

namespace vorn {

// A decode's reservation from its file's read on. When its decoder needs more than it holds
// and that does not fit beside the others at once, `needed` and `needed_floor` say how much
// and the decode fails, so that its caller can give everything back and start it again under
// a reservation of that much (DecodeBudget never lets a holder wait).
struct HeldMemory {
  DecodeReservation reservation;
  uint64_t needed = 0;
  uint64_t needed_floor = 0;
};

struct DecodeShare {
  DecodeBudget* budget = &process_decode_budget();
  // The data bytes of the file the encoded data came from (decode_limits.h); 0: every byte of
  // the encoded data.
  uint64_t data_bytes = 0;
  // The box the caller reduces the decoded image to (fitted inside it, or exactly its size
  // with kExact) before turning or converting it; absent: it keeps the image as decoded.
  std::optional<ImageSize> box;
  CoverFit fit = CoverFit::kFitInside;
  // What the decode holds since its file was read; reserve grows it instead of reserving anew.
  // Absent: the data was in memory before the decode.
  HeldMemory* held = nullptr;

  // The data bytes of encoded data of `size` bytes.
  uint64_t data_bytes_in(std::size_t size) const;

  // The caller's copies of a decoded image of `size` with `channels` 8-bit samples.
  uint64_t follow_up_bytes(ImageSize size, uint8_t channels) const;

  // Of `bytes` held for encoded data of `size` bytes, the part drawn from the floor.
  uint64_t floor_part(uint64_t bytes, std::size_t size) const;

  // Reserves `decoder_bytes` plus follow_up_bytes(image, channels) for encoded data of `size`
  // bytes, or fails with check_decode_memory's text when that is more than its data bytes
  // warrant. With `held`, grows that reservation to it and hands it over, or, when that does
  // not fit at once, sets held->needed and fails. REQUIRES: called once per decode.
  Result<DecodeReservation> reserve(uint64_t decoder_bytes, ImageSize image, uint8_t channels,
                                    std::size_t size) const;
};

}  // namespace vorn
