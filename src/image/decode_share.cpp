#include "image/decode_share.h"

#include <algorithm>
#include <limits>

namespace vorn {
namespace {

// The reduced image's turned copy, its conversion (to RGB or grey) and what encoding it or
// filling the encoder's input takes: each at most four bytes a pixel of the reduced image.
constexpr uint64_t kCopiesOfTheReduced = 3;
// The JPEG encoder's and the image encoder's own buffers beside those.
constexpr uint64_t kEncoderBytes = uint64_t{1} << 20;

}  // namespace

uint64_t DecodeShare::allowance(std::size_t data_bytes) const {
  return file_bytes == 0 ? data_bytes : std::min<uint64_t>(file_bytes, data_bytes);
}

uint64_t DecodeShare::follow_up_bytes(ImageSize size, uint8_t channels) const {
  if (!box || size.width == 0 || size.height == 0) return 0;
  const ImageSize target =
      fit == CoverFit::kExact ? *box : fit_inside(size.width, size.height, box->width, box->height);
  const uint64_t reduced = uint64_t{target.width} * target.height;
  // The separable resize's float intermediate, in the order that keeps it smaller.
  const uint64_t intermediate =
      std::min(uint64_t{size.width} * target.height, uint64_t{target.width} * size.height) *
      channels * sizeof(float);
  return reduced * channels + intermediate + kCopiesOfTheReduced * reduced * 4 + kEncoderBytes;
}

uint64_t DecodeShare::floor_part(uint64_t bytes, std::size_t data_bytes) const {
  const uint64_t own = std::min(allowance(data_bytes),
                                std::numeric_limits<uint64_t>::max() / kOwnDecodeBytesPerFileByte) *
                       kOwnDecodeBytesPerFileByte;
  return bytes - std::min(bytes, own);
}

DecodeReservation DecodeShare::open_reading(std::size_t data_bytes) const {
  return budget->reserve_open(data_bytes, floor_part(data_bytes, data_bytes));
}

Result<DecodeReservation> DecodeShare::reserve(uint64_t decoder_bytes, ImageSize size,
                                               uint8_t channels, std::size_t data_bytes) const {
  const uint64_t bytes = decoder_bytes + follow_up_bytes(size, channels);
  if (auto allowed = check_decode_memory(bytes, allowance(data_bytes)); !allowed) {
    return std::move(allowed).take_error();
  }
  if (opened == nullptr) return budget->reserve(bytes, floor_part(bytes, data_bytes));
  opened->grow(bytes, floor_part(bytes, data_bytes));
  opened->settle();
  return std::move(*opened);
}

}  // namespace vorn
