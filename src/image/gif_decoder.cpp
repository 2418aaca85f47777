#include "image/gif_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "image/decode_clock.h"
#include "image/exif_orientation.h"

// Our own reader rather than giflib: giflib refuses a frame whose LZW minimum code size is
// above 8 ("Failed to read from given file"), which valid files use to start with 12-bit codes
// and so fill the code table sooner; browsers and the other image libraries decode them.

namespace vorn {
namespace {

// The most canvas pixels one byte of the data after the frame's descriptor may stand for. A
// 12-bit LZW code gives at most 4096 pixels, 2731 per byte; that bound also keeps a tiny frame
// from claiming a vast empty screen.
constexpr uint64_t kPixelsPerByte = 2731;
constexpr int kMaxCodeBits = 12;
constexpr int kMaxCodes = 1 << kMaxCodeBits;
constexpr int kMaxMinimumCodeSize = 11;  // a larger one leaves no room for the two control codes

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2c;
constexpr uint8_t kTrailer = 0x3b;
constexpr uint8_t kGraphicControlLabel = 0xf9;

Error gif_error(std::string_view text) { return make_error(fmt::format("GIF: {}", text)); }
Error truncated() { return gif_error("the file is truncated"); }

struct Cursor {
  std::span<const uint8_t> data;
  std::size_t at = 0;

  bool has(std::size_t n) const { return n <= data.size() - at; }
  uint8_t byte() { return data[at++]; }
  uint32_t le16() {
    const uint32_t v = data[at] | uint32_t{data[at + 1]} << 8;
    at += 2;
    return v;
  }
};

struct ColourTable {
  std::span<const uint8_t> rgb;  // 3 bytes per colour
  std::size_t size() const { return rgb.size() / 3; }
};

// A colour table of 2^(bits + 1) entries when `flags` says one follows.
Result<ColourTable> read_colour_table(Cursor& in, uint8_t flags) {
  if ((flags & 0x80) == 0) return ColourTable{};
  const std::size_t bytes = std::size_t{3} << ((flags & 7) + 1);
  if (!in.has(bytes)) return truncated();
  ColourTable table{in.data.subspan(in.at, bytes)};
  in.at += bytes;
  return table;
}

// Skips the sub-blocks up to the empty one that ends them.
Result<void> skip_sub_blocks(Cursor& in) {
  for (;;) {
    if (!in.has(1)) return truncated();
    const uint8_t size = in.byte();
    if (size == 0) return {};
    if (!in.has(size)) return truncated();
    in.at += size;
  }
}

// Reads an extension; a graphic control extension sets the next frame's transparent index.
Result<void> read_extension(Cursor& in, std::optional<uint8_t>& transparent) {
  if (!in.has(2)) return truncated();
  const uint8_t label = in.byte();
  if (label == kGraphicControlLabel && in.data[in.at] >= 4 && in.has(5)) {
    const uint8_t flags = in.data[in.at + 1];
    transparent = (flags & 1) != 0 ? std::optional<uint8_t>(in.data[in.at + 4]) : std::nullopt;
  }
  return skip_sub_blocks(in);
}

// The bits of the image data's sub-blocks, least significant first.
class CodeReader {
 public:
  explicit CodeReader(Cursor& in) : in_(in) {}
  // The next code of `bits` bits; nothing once the sub-blocks end, an error when the file does.
  Result<std::optional<int>> next(int bits) {
    while (count_ < bits) {
      if (block_left_ == 0) {
        if (ended_) return std::optional<int>();
        if (!in_.has(1)) return truncated();
        block_left_ = in_.byte();
        if (block_left_ == 0) {
          ended_ = true;
          return std::optional<int>();
        }
      }
      if (!in_.has(1)) return truncated();
      buffer_ |= uint32_t{in_.byte()} << count_;
      count_ += 8;
      --block_left_;
    }
    const int code = static_cast<int>(buffer_ & ((1u << bits) - 1));
    buffer_ >>= bits;
    count_ -= bits;
    return std::optional<int>(code);
  }

 private:
  Cursor& in_;
  uint32_t buffer_ = 0;
  int count_ = 0;
  std::size_t block_left_ = 0;
  bool ended_ = false;
};

struct Frame {
  int64_t left = 0;
  int64_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool interlaced = false;
  ColourTable colours;
  std::optional<uint8_t> transparent;
};

// The canvas row of each of the frame's rows in stored order.
std::vector<uint32_t> stored_rows(const Frame& frame) {
  std::vector<uint32_t> rows;
  rows.reserve(frame.height);
  if (!frame.interlaced) {
    for (uint32_t y = 0; y < frame.height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr uint32_t kStart[] = {0, 4, 2, 1};
  static constexpr uint32_t kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (uint32_t y = kStart[pass]; y < frame.height; y += kStep[pass]) rows.push_back(y);
  }
  return rows;
}

// Paints the frame's pixels as they are decoded; indices outside the colour table and the
// transparent one leave the canvas clear, and so do pixels the data never reaches.
class FramePainter {
 public:
  FramePainter(const Frame& frame, Image& canvas)
      : frame_(frame), canvas_(canvas), rows_(stored_rows(frame)) {}
  bool full() const { return row_ >= rows_.size(); }
  void put(int index) {
    if (full()) return;
    const int64_t x = frame_.left + column_;
    const int64_t y = frame_.top + rows_[row_];
    if (x < canvas_.width && y < canvas_.height && index != frame_.transparent &&
        static_cast<std::size_t>(index) < frame_.colours.size()) {
      uint8_t* p = canvas_.samples8.data() +
                   (static_cast<std::size_t>(y) * canvas_.width + static_cast<std::size_t>(x)) * 4;
      std::memcpy(p, frame_.colours.rgb.data() + static_cast<std::size_t>(index) * 3, 3);
      p[3] = 255;
    }
    if (++column_ == frame_.width) {
      column_ = 0;
      ++row_;
    }
  }

 private:
  const Frame& frame_;
  Image& canvas_;
  std::vector<uint32_t> rows_;
  std::size_t row_ = 0;
  uint32_t column_ = 0;
};

// The LZW image data of one frame. The table stops growing at 4096 codes and the code size at
// 12 bits ("deferred clear"), as every common decoder does.
Result<void> decode_lzw(Cursor& in, int minimum_code_size, DecodeClock& clock,
                        FramePainter& painter) {
  const int clear = 1 << minimum_code_size;
  const int end = clear + 1;
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint16_t, kMaxCodes> suffix{};
  std::array<uint16_t, kMaxCodes + 1> stack{};
  for (int i = 0; i < clear; ++i) suffix[static_cast<std::size_t>(i)] = static_cast<uint16_t>(i);
  int bits = minimum_code_size + 1;
  int next = clear + 2;
  int previous = -1;
  int first = 0;
  CodeReader reader(in);
  while (!painter.full()) {
    if (clock.overrun(1)) return gif_error(DecodeClock::kOverrunText);
    auto read = reader.next(bits);
    if (!read) return std::move(read).take_error();
    if (!*read) return {};  // the data ended early: the rest stays clear
    int code = **read;
    if (code == clear) {
      bits = minimum_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return {};
    if (previous < 0) {
      if (code > clear) return gif_error("invalid LZW code");
      painter.put(code);
      previous = first = code;
      continue;
    }
    const int incoming = code;
    std::size_t depth = 0;
    if (code >= next) {
      if (code > next) return gif_error("invalid LZW code");
      stack[depth++] = static_cast<uint16_t>(first);
      code = previous;
    }
    while (code >= clear) {
      stack[depth++] = suffix[static_cast<std::size_t>(code)];
      code = prefix[static_cast<std::size_t>(code)];
    }
    first = code;
    stack[depth++] = static_cast<uint16_t>(first);
    if (next < kMaxCodes) {
      prefix[static_cast<std::size_t>(next)] = static_cast<uint16_t>(previous);
      suffix[static_cast<std::size_t>(next)] = static_cast<uint16_t>(first);
      ++next;
      if (next == (1 << bits) && bits < kMaxCodeBits) ++bits;
    }
    previous = incoming;
    while (depth > 0) painter.put(stack[--depth]);
  }
  return {};
}

struct Screen {
  uint32_t width = 0;
  uint32_t height = 0;
  ColourTable colours;
};

Result<Screen> read_screen(Cursor& in) {
  if (!in.has(13) || std::memcmp(in.data.data(), "GIF", 3) != 0) {
    return gif_error("not a GIF file");
  }
  in.at = 6;
  Screen screen;
  screen.width = in.le16();
  screen.height = in.le16();
  const uint8_t flags = in.byte();
  in.at += 2;  // background colour and aspect ratio
  auto table = read_colour_table(in, flags);
  if (!table) return std::move(table).take_error();
  screen.colours = *table;
  return screen;
}

}  // namespace

Result<DecodedImage> decode_gif(std::span<const uint8_t> data, const DecodeShare& share) {
  DecodeClock clock(share.data_bytes_in(data.size()));
  Cursor in{data};
  auto screen = read_screen(in);
  if (!screen) return std::move(screen).take_error();
  std::optional<uint8_t> transparent;
  for (;;) {
    if (!in.has(1)) return truncated();
    const uint8_t record = in.byte();
    if (record == kTrailer) return gif_error("the file holds no image");
    if (record == kExtensionIntroducer) {
      if (auto read = read_extension(in, transparent); !read) return std::move(read).take_error();
      continue;
    }
    if (record != kImageSeparator) return gif_error(fmt::format("unknown record 0x{:02x}", record));
    if (!in.has(9)) return truncated();
    Frame frame;
    frame.left = in.le16();
    frame.top = in.le16();
    frame.width = in.le16();
    frame.height = in.le16();
    const uint8_t flags = in.byte();
    frame.interlaced = (flags & 0x40) != 0;
    frame.transparent = transparent;
    if (auto size = check_image_size(frame.width, frame.height); !size) {
      return gif_error(size.error());
    }
    auto local = read_colour_table(in, flags);
    if (!local) return std::move(local).take_error();
    frame.colours = (flags & 0x80) != 0 ? *local : screen->colours;
    if (frame.colours.size() == 0) return gif_error("the frame has no colour table");
    if (!in.has(1)) return truncated();
    const int minimum_code_size = in.byte();
    if (minimum_code_size < 1 || minimum_code_size > kMaxMinimumCodeSize) {
      return gif_error(fmt::format("invalid LZW code size {}", minimum_code_size));
    }
    // The screen clips the frame, as every viewer shows it. A screen too small to hold even
    // the frame's own size (0 among them) is a broken one: it grows to the frame's extent.
    const bool broken_screen = screen->width < frame.width || screen->height < frame.height;
    const auto width = static_cast<uint32_t>(
        broken_screen ? std::max<int64_t>(screen->width, frame.left + frame.width) : screen->width);
    const auto height = static_cast<uint32_t>(
        broken_screen ? std::max<int64_t>(screen->height, frame.top + frame.height)
                      : screen->height);
    if (auto size = check_image_size(width, height); !size) return gif_error(size.error());
    if (auto covered = check_data_covers(width, height, data.size() - in.at, kPixelsPerByte);
        !covered) {
      return gif_error(covered.error());
    }
    const uint64_t bytes = uint64_t{width} * height * 4 + uint64_t{frame.height} * 4 + data.size();
    auto memory = share.reserve(bytes, {width, height}, 4, data.size());
    if (!memory) return gif_error(memory.error());
    auto canvas = make_image(width, height, 4, 8);
    if (!canvas) return gif_error(canvas.error());
    FramePainter painter(frame, *canvas);
    if (auto decoded = decode_lzw(in, minimum_code_size, clock, painter); !decoded) {
      return std::move(decoded).take_error();
    }
    return DecodedImage{std::move(canvas).value(), width, height, kOrientationNormal,
                        std::move(memory).value()};
  }
}

}  // namespace vorn
