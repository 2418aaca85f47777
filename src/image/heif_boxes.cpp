#include "image/heif_boxes.h"

#include <algorithm>
#include <array>
#include <limits>

#include "image/exif_fields.h"
#include "utils/byte_order.h"

namespace vorn {
namespace {

constexpr uint32_t fourcc(const char (&name)[5]) {
  return (uint32_t{static_cast<uint8_t>(name[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(name[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(name[2])} << 8) | uint32_t{static_cast<uint8_t>(name[3])};
}

// The structural brands of still-image HEIF and the brands of its common codecs; some writers
// name only the codec brand.
constexpr std::array<uint32_t, 8> kHeifBrands = {fourcc("mif1"), fourcc("msf1"), fourcc("heic"),
                                                 fourcc("heix"), fourcc("hevc"), fourcc("hevx"),
                                                 fourcc("avif"), fourcc("avis")};

// Real files put "meta" right after "ftyp"; the cap keeps a file of millions of tiny boxes
// from costing a read per box.
constexpr int kMaxTopLevelBoxes = 1024;
// Loaded whole to parse it; real ones are a few kilobytes, even with thousands of items.
constexpr uint64_t kMaxMetaBytes = 16u << 20;

// Sequential big-endian reads over untrusted bytes. A read past the end yields 0 and makes the
// cursor fail for good, so parsers check ok() once after a group of reads.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return data_.size() - pos_; }
  std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

  // `n` is at most 8.
  uint64_t read(size_t n) {
    if (!skip(n)) return 0;
    return load_big_endian(data_.subspan(pos_ - n, n));
  }
  uint8_t u8() { return static_cast<uint8_t>(read(1)); }
  uint16_t u16() { return static_cast<uint16_t>(read(2)); }
  uint32_t u32() { return static_cast<uint32_t>(read(4)); }

  bool skip(uint64_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    pos_ += static_cast<size_t>(n);
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct BoxHeader {
  uint32_t type = 0;
  uint64_t header_size = 0;
  uint64_t size = 0;  // header included
};

// Decodes the header of a box that starts at `bytes` (at least 8 of them, 16 when the
// 64-bit size is used) and may extend `available` bytes. Absent when the size is smaller than
// the header or larger than what is available.
std::optional<BoxHeader> decode_box_header(std::span<const uint8_t> bytes, uint64_t available) {
  if (bytes.size() < 8 || available < 8) return std::nullopt;
  BoxHeader header{static_cast<uint32_t>(load_big_endian(bytes.subspan(4, 4))), 8,
                   load_big_endian(bytes.subspan(0, 4))};
  if (header.size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    header.header_size = 16;
    header.size = load_big_endian(bytes.subspan(8, 8));
  } else if (header.size == 0) {
    header.size = available;  // the box runs to the end of its container
  }
  if (header.size < header.header_size || header.size > available) return std::nullopt;
  return header;
}

// The boxes laid out one after another in `data`, in order; stops at the first damaged one.
class BoxIterator {
 public:
  explicit BoxIterator(std::span<const uint8_t> data) : data_(data) {}

  // The next box's type and body (header excluded); absent at the end or on damage.
  bool next(uint32_t& type, std::span<const uint8_t>& body) {
    if (data_.size() < 8) return false;
    auto header = decode_box_header(data_.first(std::min<size_t>(16, data_.size())), data_.size());
    if (!header) return false;
    type = header->type;
    body = data_.subspan(header->header_size, header->size - header->header_size);
    data_ = data_.subspan(header->size);
    return true;
  }

 private:
  std::span<const uint8_t> data_;
};

std::optional<std::span<const uint8_t>> find_child(std::span<const uint8_t> data, uint32_t wanted) {
  BoxIterator boxes(data);
  uint32_t type = 0;
  std::span<const uint8_t> body;
  while (boxes.next(type, body)) {
    if (type == wanted) return body;
  }
  return std::nullopt;
}

// The id of the first item info entry of type "Exif". Entries before version 2 carry no type.
std::optional<uint32_t> first_exif_item(std::span<const uint8_t> iinf) {
  Cursor cursor(iinf);
  const uint8_t version = cursor.u8();
  cursor.skip(3);
  uint64_t entries = version == 0 ? cursor.u16() : cursor.u32();
  if (!cursor.ok()) return std::nullopt;
  BoxIterator boxes(cursor.rest());
  uint32_t type = 0;
  std::span<const uint8_t> body;
  for (; entries > 0 && boxes.next(type, body); --entries) {
    if (type != fourcc("infe")) continue;
    Cursor infe(body);
    const uint8_t infe_version = infe.u8();
    infe.skip(3);
    if (infe_version < 2) continue;
    const uint32_t id = infe_version == 2 ? infe.u16() : infe.u32();
    infe.skip(2);  // item_protection_index
    const uint32_t item_type = infe.u32();
    if (infe.ok() && item_type == fourcc("Exif")) return id;
  }
  return std::nullopt;
}

struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: to the end of the resource
};

struct ItemLocation {
  bool in_idat = false;  // construction method 1: offsets count from the start of "idat"
  std::vector<Extent> extents;
};

bool valid_field_size(uint64_t n) { return n == 0 || n == 4 || n == 8; }

// Where item `item_id` is stored according to the "iloc" box. Items stored in other files
// (data reference) or built from other items (construction method 2) are not supported.
std::optional<ItemLocation> locate_item(std::span<const uint8_t> iloc, uint32_t item_id) {
  Cursor cursor(iloc);
  const uint8_t version = cursor.u8();
  cursor.skip(3);
  const uint8_t sizes = cursor.u8();
  const uint8_t more_sizes = cursor.u8();
  const uint64_t offset_size = sizes >> 4;
  const uint64_t length_size = sizes & 0x0F;
  const uint64_t base_offset_size = more_sizes >> 4;
  const uint64_t index_size = version >= 1 ? (more_sizes & 0x0F) : 0;
  if (!cursor.ok() || version > 2 || !valid_field_size(offset_size) ||
      !valid_field_size(length_size) || !valid_field_size(base_offset_size) ||
      !valid_field_size(index_size)) {
    return std::nullopt;
  }
  const uint64_t extent_bytes = index_size + offset_size + length_size;
  uint64_t items = version < 2 ? cursor.u16() : cursor.u32();
  // Every item takes at least six bytes, so a hostile count ends with the box.
  for (; items > 0 && cursor.ok(); --items) {
    const uint32_t id = version < 2 ? cursor.u16() : cursor.u32();
    const uint16_t method = version >= 1 ? (cursor.u16() & 0x0F) : 0;
    const uint16_t data_reference = cursor.u16();
    const uint64_t base = cursor.read(base_offset_size);
    const uint16_t extent_count = cursor.u16();
    if (id != item_id) {
      cursor.skip(extent_count * extent_bytes);
      continue;
    }
    if (!cursor.ok() || data_reference != 0 || method > 1) return std::nullopt;
    ItemLocation location{method == 1, {}};
    for (uint16_t i = 0; i < extent_count; ++i) {
      cursor.skip(index_size);
      const uint64_t offset = cursor.read(offset_size);
      const uint64_t length = cursor.read(length_size);
      if (!cursor.ok() || offset > std::numeric_limits<uint64_t>::max() - base) {
        return std::nullopt;
      }
      location.extents.push_back({base + offset, length});
    }
    return location;
  }
  return std::nullopt;
}

// Joins the item's extents, each checked against the resource it lies in: the file, or the
// "idat" body (`idat`) for construction method 1.
std::optional<std::vector<uint8_t>> read_item(const ItemLocation& location,
                                              std::span<const uint8_t> idat, ByteSource& source) {
  const uint64_t resource_size = location.in_idat ? idat.size() : source.size();
  std::vector<uint8_t> bytes;
  for (const Extent& extent : location.extents) {
    if (extent.offset > resource_size) return std::nullopt;
    const uint64_t length = extent.length == 0 ? resource_size - extent.offset : extent.length;
    if (length > resource_size - extent.offset || length > kMaxExifBlockBytes - bytes.size()) {
      return std::nullopt;
    }
    const size_t start = bytes.size();
    bytes.resize(start + static_cast<size_t>(length));
    std::span<uint8_t> out(bytes.data() + start, static_cast<size_t>(length));
    if (location.in_idat) {
      std::copy_n(idat.begin() + static_cast<ptrdiff_t>(extent.offset), length, out.begin());
    } else if (!source.read_at(extent.offset, out)) {
      return std::nullopt;
    }
  }
  return bytes;
}

bool starts_with_tiff_header(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, 4> kIntel = {'I', 'I', 0x2A, 0x00};
  static constexpr std::array<uint8_t, 4> kMotorola = {'M', 'M', 0x00, 0x2A};
  return bytes.size() >= 4 && (std::equal(kIntel.begin(), kIntel.end(), bytes.begin()) ||
                               std::equal(kMotorola.begin(), kMotorola.end(), bytes.begin()));
}

// The Exif item's payload opens with the 32-bit distance from its end to the TIFF header
// (usually past an "Exif\0\0" prefix).
std::optional<std::vector<uint8_t>> tiff_of_exif_item(const std::vector<uint8_t>& item) {
  if (item.size() < 4) return std::nullopt;
  const uint64_t start = 4 + load_big_endian(std::span(item).first(4));
  if (start >= item.size() || !starts_with_tiff_header(std::span(item).subspan(start))) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(item.begin() + static_cast<ptrdiff_t>(start), item.end());
}

std::optional<std::vector<uint8_t>> exif_of_meta(std::span<const uint8_t> meta,
                                                 ByteSource& source) {
  Cursor cursor(meta);
  if (!cursor.skip(4)) return std::nullopt;  // version and flags
  const std::span<const uint8_t> children = cursor.rest();
  const auto iinf = find_child(children, fourcc("iinf"));
  const auto iloc = find_child(children, fourcc("iloc"));
  if (!iinf || !iloc) return std::nullopt;
  const auto item_id = first_exif_item(*iinf);
  if (!item_id) return std::nullopt;
  const auto location = locate_item(*iloc, *item_id);
  if (!location) return std::nullopt;
  std::span<const uint8_t> idat;
  if (location->in_idat) {
    const auto found = find_child(children, fourcc("idat"));
    if (!found) return std::nullopt;
    idat = *found;
  }
  const auto item = read_item(*location, idat, source);
  if (!item) return std::nullopt;
  return tiff_of_exif_item(*item);
}

}  // namespace

bool is_heif(std::span<const uint8_t> head) {
  if (head.size() < 16 || load_big_endian(head.subspan(4, 4)) != fourcc("ftyp")) return false;
  // Size 0 runs to the end of the file; 1 (a 64-bit size) is never used for so small a box.
  const uint64_t size = load_big_endian(head.first(4));
  if (size != 0 && size < 16) return false;
  // Major brand, minor version, then the compatible brands, as far as the head holds them.
  Cursor body(head.subspan(
      8, static_cast<size_t>(std::min<uint64_t>(size == 0 ? head.size() : size, head.size())) - 8));
  const uint32_t major = body.u32();
  body.skip(4);
  auto heif_brand = [](uint32_t brand) {
    return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
  };
  if (heif_brand(major)) return true;
  while (body.remaining() >= 4) {
    if (heif_brand(body.u32())) return true;
  }
  return false;
}

std::optional<std::vector<uint8_t>> find_heif_exif(ByteSource& source) {
  const uint64_t file_size = source.size();
  uint64_t pos = 0;
  for (int i = 0; i < kMaxTopLevelBoxes && file_size - pos >= 8; ++i) {
    std::array<uint8_t, 16> raw{};
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(16, file_size - pos));
    if (!source.read_at(pos, std::span(raw).first(wanted))) return std::nullopt;
    const auto header = decode_box_header(std::span(raw).first(wanted), file_size - pos);
    if (!header) return std::nullopt;
    if (header->type == fourcc("meta")) {
      const uint64_t body_size = header->size - header->header_size;
      if (body_size > kMaxMetaBytes) return std::nullopt;
      std::vector<uint8_t> meta(static_cast<size_t>(body_size));
      if (!source.read_at(pos + header->header_size, meta)) return std::nullopt;
      return exif_of_meta(meta, source);
    }
    pos += header->size;
  }
  return std::nullopt;
}

}  // namespace vorn
