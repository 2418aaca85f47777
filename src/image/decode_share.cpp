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

uint64_t DecodeShare::data_bytes_in(std::size_t size) const {
  return data_bytes == 0 ? size : std::min<uint64_t>(data_bytes, size);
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

uint64_t DecodeShare::floor_part(uint64_t bytes, std::size_t size) const {
  const uint64_t own = std::min(data_bytes_in(size),
                                std::numeric_limits<uint64_t>::max() / kOwnDecodeBytesPerDataByte) *
                       kOwnDecodeBytesPerDataByte;
  return bytes - std::min(bytes, own);
}

Result<DecodeReservation> DecodeShare::reserve(uint64_t decoder_bytes, ImageSize image,
                                               uint8_t channels, std::size_t size) const {
  const uint64_t bytes = decoder_bytes + follow_up_bytes(image, channels);
  if (auto allowed = check_decode_memory(bytes, data_bytes_in(size)); !allowed) {
    return std::move(allowed).take_error();
  }
  if (held == nullptr) return budget->reserve(bytes, floor_part(bytes, size));
  // Waiting here would hold the file's bytes while waiting: the decode gives up instead and is
  // started again under a reservation of the whole.
  const uint64_t floor_bytes = floor_part(bytes, size);
  if (!held->reservation.try_grow(bytes, floor_bytes)) {
    held->needed = bytes;
    held->needed_floor = floor_bytes;
    return make_error("the decode's memory is not free yet");
  }
  return std::move(held->reservation);
}

}  // namespace vorn
