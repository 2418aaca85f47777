/*
 * Decodes a PNG from memory row by row into an Image, keeping 16-bit samples and expanding smaller
 * ones to 8 bits. decode_png owns the DecodeJob, through which run_decode, its helpers and the
 * libpng callbacks share input position, output and error text. In run_decode the header is read
 * and checked first, then the output format is settled, and only then is memory reserved and
 * allocated. A libpng error jumps back to the setjmp there, and the job's members are cleaned up
 * normally in decode_png.
 */
#include "utils/image/png_decoder.h"

#include <fmt/format.h>
#include <png.h>

#include <cstdio>
#include <cstring>

#include "utils/image/exif_orientation.h"

namespace vorn {
namespace {

// Ancillary chunks (text, ICC profiles) are capped well below anything a photo carries.
constexpr png_alloc_size_t kMaxChunkBytes = 32u << 20;
// The most pixels one byte of a PNG may stand for: deflate expands at most 1032 times, and a
// 1-bit image packs 8 pixels in a byte.
constexpr uint64_t kMaxPixelsPerByte = 1032 * 8;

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
  DecodeBudget* budget = nullptr;
  DecodeReservation memory;
  char message[256] = {};
};

void set_message(DecodeJob& job, const char* text) {
  std::snprintf(job.message, sizeof job.message, "%s", text);
}

// libpng requires that this handler does not return. The text is copied into the job first, cut to
// 255 characters if longer, since the jump abandons the stack frames it may live in.
void on_error(png_structp png, png_const_charp message) {
  set_message(*static_cast<DecodeJob*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<DecodeJob*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when all the requested bytes are there.
  if (count > job->size - job->offset) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, job->data + job->offset, count);
  job->offset += count;
}

// The Result temporaries of this helper and of check_size are destroyed before libpng runs again,
// so no later longjmp can pass over them.
bool allocate_output(DecodeJob& job, uint32_t width, uint32_t height, int channels, int depth) {
  job.image = make_image(width, height, static_cast<uint8_t>(channels),
                         static_cast<uint8_t>(depth));
  if (!job.image) set_message(job, job.image.error().c_str());
  return job.image.ok();
}

bool check_size(DecodeJob& job, uint32_t width, uint32_t height) {
  auto size = check_image_size(width, height);
  if (size) size = check_data_covers(width, height, job.size, kMaxPixelsPerByte);
  if (!size) set_message(job, size.error().c_str());
  return size.ok();
}

void reserve_memory(DecodeJob& job, uint64_t bytes) { job.memory = job.budget->reserve(bytes); }

// From an eXIf chunk before the image data; one after it is not read.
void read_orientation(DecodeJob& job, png_structp png, png_infop info) {
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &size, &exif) != 0 && exif != nullptr) {
    job.orientation = exif_orientation(std::span<const uint8_t>(exif, size));
  }
}

png_bytep row_pointer(DecodeJob& job, uint32_t row) {
  Image& image = *job.image;
  // The offset counts samples, not bytes: with 300 samples a row, row 2 starts at sample 600,
  // which is byte 1200 in a 16-bit image.
  const std::size_t offset = std::size_t{row} * image.samples_per_row();
  if (image.bit_depth == 16) return reinterpret_cast<png_bytep>(image.samples16.data() + offset);
  return image.samples8.data() + offset;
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
  // Reached a second time, with a non-zero value, when on_error jumps. Both pointers were set
  // before this call and are unchanged at the jump, so they still hold their values for the
  // clean-up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Lifts libpng's own limits on width and height, leaving the decision on size to check_size.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_read_fn(png, &job, read_bytes);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  job.width = width;
  job.height = height;
  if (!check_size(job, width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Conversions must be requested before png_read_update_info; the channels, depth and row size
  // queried after it describe the converted rows. A palette image with transparency, 100 pixels
  // wide, becomes 4 channels of 8 bits, 400 bytes a row.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // to host order (little-endian)
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  read_orientation(job, png, info);
  reserve_memory(job, uint64_t{png_get_rowbytes(png, info)} * height);
  if (!allocate_output(job, width, height, channels, out_depth == 16 ? 16 : 8)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // An interlaced image takes seven passes over the same rows, each adding pixels to what the
  // earlier ones left, so the buffer must persist between passes. Other images take one.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row_pointer(job, y), nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const uint8_t> data, DecodeBudget& budget) {
  DecodeJob job;
  job.budget = &budget;
  job.data = data.data();
  job.size = data.size();
  // Every path on which run_decode returns false has filled in the message.
  if (!run_decode(job)) return make_error(fmt::format("PNG: {}", job.message));
  return DecodedImage{std::move(job.image).value(), job.width, job.height, job.orientation,
                      std::move(job.memory)};
}

}  // namespace vorn
