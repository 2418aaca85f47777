/*
 * Turns the first frame of a GIF held in memory into an RGBA image of the logical screen.
 * decode_gif walks the records in file order: extensions ahead of the frame may set the
 * transparent index, and the first image descriptor ends the walk. The size is checked and the
 * memory reserved before the canvas is made and read_frame paints it. giflib pulls its input
 * through read_bytes, whose Reader offset also tells decode_gif how much data is left.
 */
#include "utils/image/gif_decoder.h"

#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "utils/image/exif_orientation.h"

namespace vorn {
namespace {

// The most canvas pixels one byte of the data after the frame's descriptor may stand for. A
// 12-bit LZW code gives at most 4096 pixels; that bound also keeps a tiny frame from claiming
// a vast empty screen.
constexpr uint64_t kPixelsPerByte = 4096;

struct Reader {
  std::span<const uint8_t> data;
  std::size_t offset = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  // The offset never passes the end, so the subtraction cannot wrap. Near the end giflib gets
  // fewer bytes than it asked for and reports a read error.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count),
                                              reader->data.size() - reader->offset);
  std::memcpy(out, reader->data.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

Error gif_error(int code) {
  // GifErrorString returns null for a code it does not know, and fmt does not accept a null
  // string.
  const char* text = GifErrorString(code);
  return make_error(fmt::format("GIF: {}", text != nullptr ? text : "unknown error"));
}

Result<void> skip_extension(GifFileType* gif, int* transparent_index) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_error(gif->Error);
  // The first byte of a giflib block is its length; the content starts at block + 1. A control
  // block without transparency yields NO_TRANSPARENT_COLOR, so it also clears the index an earlier
  // one set.
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
    GraphicsControlBlock gcb;
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
      *transparent_index = gcb.TransparentColor;
    }
  }
  // The remaining sub-blocks must be consumed, because the next record is read from where this
  // loop stops. giflib sets the pointer to null at the terminator.
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_error(gif->Error);
  }
  return {};
}

// Reads the frame whose descriptor was just read onto the RGBA canvas.
Result<void> read_frame(GifFileType* gif, int transparent_index, Image& canvas) {
  const GifImageDesc& desc = gif->Image;
  if (auto size = check_image_size(static_cast<uint64_t>(std::max(desc.Width, 0)),
                                   static_cast<uint64_t>(std::max(desc.Height, 0)));
      !size) {
    return make_error(fmt::format("GIF: {}", size.error()));
  }
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr) return make_error("GIF: the frame has no colour table");
  std::vector<GifPixelType> line;
  try {
    line.resize(static_cast<std::size_t>(desc.Width));
  } catch (const std::bad_alloc&) {
    return make_error("GIF: out of memory");
  }
  static constexpr int kInterlacedStart[] = {0, 4, 2, 1};
  static constexpr int kInterlacedStep[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  // Interlaced rows arrive in four passes: with a height of 10 they are 0 and 8, then 4, then 2
  // and 6, then 1, 3, 5, 7 and 9.
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kInterlacedStart[pass] : 0;
    const int step = desc.Interlace ? kInterlacedStep[pass] : 1;
    for (int y = start; y < desc.Height; y += step) {
      // Each row is decoded even when it falls outside the canvas: the compressed stream is
      // sequential, and a skipped read would shift all later rows.
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
      const int64_t canvas_y = int64_t{desc.Top} + y;
      if (canvas_y < 0 || canvas_y >= canvas.height) continue;
      uint8_t* row = canvas.samples8.data() + canvas_y * canvas.samples_per_row();
      for (int x = 0; x < desc.Width; ++x) {
        const int64_t canvas_x = int64_t{desc.Left} + x;
        const int index = line[static_cast<std::size_t>(x)];
        if (canvas_x < 0 || canvas_x >= canvas.width || index == transparent_index) continue;
        // An index beyond the colour table leaves the canvas pixel as it was, like a transparent
        // one.
        if (index >= map->ColorCount) continue;
        const GifColorType& colour = map->Colors[index];
        uint8_t* p = row + canvas_x * 4;
        p[0] = colour.Red;
        p[1] = colour.Green;
        p[2] = colour.Blue;
        p[3] = 255;
      }
    }
  }
  return {};
}

}  // namespace

Result<DecodedImage> decode_gif(std::span<const uint8_t> data, DecodeBudget& budget) {
  Reader reader{data};
  int error = 0;
  GifFile gif(DGifOpen(&reader, read_bytes, &error));
  if (!gif) return gif_error(error);
  int transparent_index = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_error(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return make_error("GIF: the file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      if (auto skipped = skip_extension(gif.get(), &transparent_index); !skipped) {
        return std::move(skipped).take_error();
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
    // A screen of 0 (or smaller than the frame) is taken to be the frame's own extent.
    const uint32_t width = static_cast<uint32_t>(
        std::max({gif->SWidth, gif->Image.Left + gif->Image.Width, 0}));
    const uint32_t height = static_cast<uint32_t>(
        std::max({gif->SHeight, gif->Image.Top + gif->Image.Height, 0}));
    // A 0 by 0 screen with a 50 by 40 frame at left 10, top 5 gives a 60 by 45 canvas here.
    if (auto size = check_image_size(width, height); !size) {
      return make_error(fmt::format("GIF: {}", size.error()));
    }
    if (auto covered =
            check_data_covers(width, height, data.size() - reader.offset, kPixelsPerByte);
        !covered) {
      return make_error(fmt::format("GIF: {}", covered.error()));
    }
    // Four bytes for each canvas pixel and one index byte for each column of read_frame's line
    // buffer. The reservation is declared before the canvas, so on a failed frame the pixels are
    // freed before the budget is released; on success it travels with the image.
    DecodeReservation memory =
        budget.reserve(uint64_t{width} * height * 4 + static_cast<uint64_t>(gif->Image.Width));
    auto canvas = make_image(width, height, 4, 8);
    if (!canvas) return make_error(fmt::format("GIF: {}", canvas.error()));
    if (auto frame = read_frame(gif.get(), transparent_index, *canvas); !frame) {
      return std::move(frame).take_error();
    }
    return DecodedImage{std::move(canvas).value(), width, height, kOrientationNormal,
                        std::move(memory)};
  }
}

}  // namespace vorn
