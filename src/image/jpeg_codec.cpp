#include "image/jpeg_codec.h"

#include <fmt/format.h>

// libjpeg's headers need <cstdio> first.
#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/decode_clock.h"
#include "image/exif_orientation.h"

namespace vorn {
namespace {

// A progressive file may hold any number of scans, and each one costs a pass over the whole
// image. Encoders write about ten; past this many the file is refused.
constexpr int kMaxScans = 64;
// The most pixels one byte of a JPEG may stand for. Huffman coding spends at least two bits
// on each 8x8 block of a sequential file (a DC and an end-of-block code), one on each block of
// a progressive file's first scan; arithmetic coding can go far below a bit, so its bound is
// only generous.
constexpr uint64_t kSequentialPixelsPerByte = 256;
constexpr uint64_t kProgressivePixelsPerByte = 512;
constexpr uint64_t kArithmeticPixelsPerByte = 16384;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_decode(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// libjpeg recovers from most corrupt-data warnings and those are tolerated, but a premature
// end of the data would yield an image padded with grey: that is a truncated file, an error.
void on_message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) fail_decode(cinfo);
}

void silent_output(j_common_ptr) {}

// libjpeg's progress monitor, called between rows of every pass: stops a file of too many
// scans and a decode that outruns its clock.
struct ProgressMonitor {
  jpeg_progress_mgr pub;
  DecodeClock* clock = nullptr;
};

void watch_progress(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (dinfo->input_scan_number > kMaxScans) {
    std::snprintf(err->message, sizeof err->message, "too many scans (over %d)", kMaxScans);
    std::longjmp(err->jump, 1);
  }
  // Called about once per row of 8x8 or 16x16 blocks.
  const uint64_t pixels = uint64_t{dinfo->image_width} * 16;
  if (reinterpret_cast<ProgressMonitor*>(cinfo->progress)->clock->overrun(pixels)) {
    std::snprintf(err->message, sizeof err->message, "%s", DecodeClock::kOverrunText);
    std::longjmp(err->jump, 1);
  }
}

// What the setjmp-guarded decode needs from and gives back to C++. The guarded function
// itself holds no object with a destructor, so a longjmp out of libjpeg skips nothing; the
// image lives here, owned by the caller's frame.
struct DecodeJob {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  const DecodeShare* share = nullptr;
  Result<Image> image = make_error("not decoded");
  uint32_t full_width = 0;
  uint32_t full_height = 0;
  bool inverted_cmyk = false;  // Adobe files store CMYK inverted
  bool cmyk = false;
  uint8_t orientation = kOrientationNormal;
  DecodeReservation memory;
  DecodeClock* clock = nullptr;
  char message[JMSG_LENGTH_MAX] = {};
};

void set_message(DecodeJob& job, const std::string& text) {
  std::snprintf(job.message, sizeof job.message, "%s", text.c_str());
}

// Out-of-line so the guarded function constructs no C++ objects itself.
bool allocate_output(DecodeJob& job, uint32_t width, uint32_t height, int components) {
  job.image = make_image(width, height, static_cast<uint8_t>(components), 8);
  if (!job.image) {
    set_message(job, job.image.error());
    return false;
  }
  return true;
}

// REQUIRES: the header read.
bool check_full_size(DecodeJob& job, const jpeg_decompress_struct& cinfo) {
  const uint64_t pixels_per_byte = cinfo.arith_code         ? kArithmeticPixelsPerByte
                                   : cinfo.progressive_mode ? kProgressivePixelsPerByte
                                                            : kSequentialPixelsPerByte;
  auto size = check_image_size(cinfo.image_width, cinfo.image_height);
  if (size) {
    size = check_data_covers(cinfo.image_width, cinfo.image_height, job.size, pixels_per_byte);
  }
  if (!size) set_message(job, size.error());
  return size.ok();
}

// The box in stored pixel order: the caller's box is the displayed picture's.
std::optional<ImageSize> stored_box(const DecodeJob& job) {
  const std::optional<ImageSize>& box = job.share->box;
  if (!box || job.orientation < 5) return box;
  return ImageSize{box->height, box->width};
}

// Holds the budget's share for the output (and its RGB copy for CMYK), for libjpeg's
// whole-image coefficient buffer, which progressive and non-interleaved files need at full
// resolution whatever the output scale, and for the file's bytes. Fails when that is more than
// a file of this size may take. REQUIRES: output dimensions calculated.
bool reserve_memory(DecodeJob& job, const jpeg_decompress_struct& cinfo) {
  const uint64_t pixels = uint64_t{cinfo.output_width} * cinfo.output_height;
  uint64_t bytes =
      pixels * static_cast<uint64_t>(cinfo.output_components) + (job.cmyk ? pixels * 3 : 0);
  if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      bytes += uint64_t{comp.width_in_blocks} * comp.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
  }
  bytes += job.size;
  DecodeShare stored = *job.share;
  stored.box = stored_box(job);
  auto memory = stored.reserve(bytes, {cinfo.output_width, cinfo.output_height},
                               static_cast<uint8_t>(job.cmyk ? 3 : cinfo.output_components),
                               job.size);
  if (!memory) {
    set_message(job, memory.error());
    return false;
  }
  job.memory = std::move(memory).value();
  return true;
}

unsigned scale_eighths(uint32_t width, uint32_t height, const std::optional<ImageSize>& box,
                       CoverFit fit) {
  if (!box) return 8;
  const ImageSize target =
      fit == CoverFit::kExact ? *box : fit_inside(width, height, box->width, box->height);
  for (unsigned k = 1; k < 8; ++k) {
    const uint64_t w = (uint64_t{width} * k + 7) / 8;
    const uint64_t h = (uint64_t{height} * k + 7) / 8;
    if (w >= target.width && h >= target.height) return k;
  }
  return 8;
}

uint8_t* row_pointer(DecodeJob& job, JDIMENSION row) {
  return job.image->samples8.data() + std::size_t{row} * job.image->samples_per_row();
}

bool run_decode(DecodeJob& job) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  ProgressMonitor progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = fail_decode;
  err.pub.emit_message = on_message;
  err.pub.output_message = silent_output;
  progress.pub.progress_monitor = watch_progress;
  progress.clock = job.clock;
  if (setjmp(err.jump)) {
    std::memcpy(job.message, err.message, sizeof job.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress.pub;
  cinfo.mem->max_memory_to_use =
      static_cast<long>(decode_memory_limit(job.share->data_bytes_in(job.size)));
  jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
  jpeg_read_header(&cinfo, TRUE);
  job.full_width = cinfo.image_width;
  job.full_height = cinfo.image_height;
  if (!check_full_size(job, cinfo)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      job.cmyk = true;
      job.inverted_cmyk = cinfo.saw_Adobe_marker;
      break;
    default:
      cinfo.out_color_space = JCS_RGB;
      break;
  }
  cinfo.scale_num =
      scale_eighths(cinfo.image_width, cinfo.image_height, stored_box(job), job.share->fit);
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);
  if (!reserve_memory(job, cinfo)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  if (!allocate_output(job, cinfo.output_width, cinfo.output_height, cinfo.output_components)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = row_pointer(job, cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Result<Image> cmyk_to_rgb(const Image& cmyk, bool inverted) {
  auto rgb = make_image(cmyk.width, cmyk.height, 3, 8);
  if (!rgb) return rgb;
  const std::size_t count = std::size_t{cmyk.width} * cmyk.height;
  const uint8_t* src = cmyk.samples8.data();
  uint8_t* dst = rgb->samples8.data();
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) {
    const unsigned k = inverted ? src[3] : 255u - src[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? src[c] : 255u - src[c];
      dst[c] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
  return rgb;
}

struct TjHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

Result<DecodedImage> decode_jpeg(std::span<const uint8_t> data, const DecodeShare& share) {
  DecodeClock clock(share.data_bytes_in(data.size()));
  DecodeJob job;
  job.share = &share;
  job.clock = &clock;
  job.data = data.data();
  job.size = data.size();
  // Known before the decode: the scale is chosen for the picture as displayed.
  job.orientation = exif_orientation(ExifContainer::kJpeg, data);
  if (!run_decode(job)) return make_error(fmt::format("JPEG: {}", job.message));
  if (job.cmyk) {
    job.image = cmyk_to_rgb(*job.image, job.inverted_cmyk);
    if (!job.image) return std::move(job.image).take_error();
  }
  return DecodedImage{std::move(job.image).value(), job.full_width, job.full_height,
                      job.orientation, std::move(job.memory)};
}

Result<std::vector<uint8_t>> encode_jpeg(const Image& image, int quality) {
  if (image.bit_depth != 8) {
    return make_error(fmt::format("JPEG: {}-bit samples cannot be encoded", image.bit_depth));
  }
  const Image* source = &image;
  Image grey;
  int pixel_format = TJPF_GRAY;
  int subsampling = TJSAMP_GRAY;
  switch (image.channels) {
    case 1:
      break;
    case 2: {  // TurboJPEG has no grey-with-alpha input: drop the alpha samples first
      auto stripped = to_grey8(image);
      if (!stripped) return std::move(stripped).take_error();
      grey = std::move(stripped).value();
      source = &grey;
      break;
    }
    case 3:
      pixel_format = TJPF_RGB;
      subsampling = TJSAMP_420;
      break;
    default:
      pixel_format = TJPF_RGBX;
      subsampling = TJSAMP_420;
      break;
  }
  std::unique_ptr<void, TjHandleCloser> handle(tjInitCompress());
  if (!handle) return make_error(fmt::format("JPEG: {}", tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int status = tjCompress2(handle.get(), source->samples8.data(),
                                 static_cast<int>(source->width), 0,
                                 static_cast<int>(source->height), pixel_format, &out, &out_size,
                                 subsampling, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, TjBufferFree> owned(out);
  if (status != 0) return make_error(fmt::format("JPEG: {}", tjGetErrorStr2(handle.get())));
  return std::vector<uint8_t>(out, out + out_size);
}

}  // namespace vorn
