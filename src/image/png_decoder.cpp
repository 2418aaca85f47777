#include "image/png_decoder.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/decode_clock.h"
#include "image/exif_orientation.h"

namespace vorn {
namespace {

// The chunks libpng still reads (palette, transparency) are capped well above anything a
// photo carries; none can be longer than the file either.
constexpr png_alloc_size_t kMaxChunkBytes = 4u << 20;
// libpng's own limits on the sides (its defaults) and on the chunks it keeps in memory.
constexpr png_uint_32 kMaxSide = 1'000'000;
constexpr png_uint_32 kMaxCachedChunks = 32;
// Deflate expands at most 1032 times: the image data, filter bytes included, can be at most
// that much larger than the file.
constexpr uint64_t kMaxInflation = 1032;
// libpng is told to skip, unread, every chunk but the header, palette, transparency and image
// data: nothing else is used here, and some it would allocate as long as their length field
// claims (an eXIf chunk's 2 GiB in a 41-byte file) or inflate (text, ICC profiles). The eXIf
// chunk is found by exif_orientation instead.
constexpr int kSkipAllButCritical = -1;

// Shared with libpng's callbacks; owned by the caller's frame so that a longjmp out of
// libpng skips no destructor.
struct DecodeJob {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  Result<Image> image = make_error("not decoded");
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t orientation = kOrientationNormal;
  const DecodeShare* share = nullptr;
  DecodeReservation memory;
  DecodeClock* clock = nullptr;
  char message[256] = {};
};

void set_message(DecodeJob& job, const char* text) {
  std::snprintf(job.message, sizeof job.message, "%s", text);
}

void on_error(png_structp png, png_const_charp message) {
  set_message(*static_cast<DecodeJob*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<DecodeJob*>(png_get_io_ptr(png));
  if (count > job->size - job->offset) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, job->data + job->offset, count);
  job->offset += count;
}

bool allocate_output(DecodeJob& job, uint32_t width, uint32_t height, int channels) {
  job.image = make_image(width, height, static_cast<uint8_t>(channels), 8);
  if (!job.image) set_message(job, job.image.error().c_str());
  return job.image.ok();
}

// The image data as stored (a filter byte and the packed samples of each row) against what
// the file can inflate to. REQUIRES: the header read.
bool check_size(DecodeJob& job, png_structp png, png_infop info) {
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  auto size = check_image_size(width, height);
  const uint64_t row_bits =
      uint64_t{width} * png_get_channels(png, info) * png_get_bit_depth(png, info);
  const uint64_t stored = ((row_bits + 7) / 8 + 1) * height;
  if (size && (stored - 1) / kMaxInflation + 1 > job.size) {
    size = make_error(fmt::format("the file holds too little data for a {}x{} image ({} bytes)",
                                  width, height, job.size));
  }
  if (!size) set_message(job, size.error().c_str());
  return size.ok();
}

// The output, libpng's two row buffers and the file's bytes. REQUIRES: png_read_update_info.
bool reserve_memory(DecodeJob& job, png_structp png, png_infop info) {
  const uint64_t row = png_get_rowbytes(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const uint64_t bytes = row * (uint64_t{height} + 2) + job.size;
  auto memory = job.share->reserve(bytes, {png_get_image_width(png, info), height},
                                   png_get_channels(png, info), job.size);
  if (!memory) {
    set_message(job, memory.error().c_str());
    return false;
  }
  job.memory = std::move(memory).value();
  return true;
}

png_bytep row_pointer(DecodeJob& job, uint32_t row) {
  return job.image->samples8.data() + std::size_t{row} * job.image->samples_per_row();
}

bool run_decode(DecodeJob& job) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (png == nullptr) {
    set_message(job, "cannot create the PNG reader");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    set_message(job, "cannot create the PNG reader");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  png_set_chunk_malloc_max(png, std::min<png_alloc_size_t>(kMaxChunkBytes, job.size));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, kSkipAllButCritical);
  png_set_read_fn(png, &job, read_bytes);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  job.width = width;
  job.height = height;
  if (!check_size(job, png, info)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // Rounded to 8 bits as every consumer (thumbnails, the encoder's input) wants them; half
  // the memory too.
  if (depth == 16) png_set_scale_16(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (!reserve_memory(job, png, info) ||
      !allocate_output(job, width, height, png_get_channels(png, info))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (job.clock->overrun(width)) png_error(png, DecodeClock::kOverrunText);
      png_read_row(png, row_pointer(job, y), nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const uint8_t> data, const DecodeShare& share) {
  DecodeClock clock(share.data_bytes_in(data.size()));
  DecodeJob job;
  job.share = &share;
  job.clock = &clock;
  job.data = data.data();
  job.size = data.size();
  if (!run_decode(job)) return make_error(fmt::format("PNG: {}", job.message));
  job.orientation = exif_orientation(ExifContainer::kPng, data);
  return DecodedImage{std::move(job.image).value(), job.width, job.height, job.orientation,
                      std::move(job.memory)};
}

}  // namespace vorn
