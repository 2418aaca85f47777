// EXIF test files built byte by byte: a TIFF structure whose Exif sub-directory holds given
// fields, and the four containers that carry one (JPEG APP1, PNG eXIf, WebP EXIF, HEIF Exif
// item). Shared by the reader's unit tests and the seed corpus of its fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kTypeAscii = 2;
inline constexpr uint16_t kTypeShort = 3;
inline constexpr uint16_t kTypeLong = 4;
inline constexpr uint16_t kTypeRational = 5;
inline constexpr uint16_t kTypeUndefined = 7;
inline constexpr uint16_t kTypeSRational = 10;
inline constexpr uint16_t kTagExifIfd = 0x8769;
inline constexpr uint16_t kTagFocalLength = 0x920A;
inline constexpr uint16_t kTagLensModel = 0xA434;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline void put_be(Bytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes integers in one TIFF byte order, laid out as classic TIFF or as BigTIFF (offsets,
// counts and entry values of 8 bytes).
struct Order {
  bool big_endian = false;
  bool big_tiff = false;
  void put(Bytes& out, uint64_t value, int width) const {
    if (big_endian) return put_be(out, value, width);
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void patch(Bytes& out, size_t at, uint64_t value, int width) const {
    Bytes bytes;
    put(bytes, value, width);
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(at));
  }
  // Bytes of an offset, an entry's count or its value field.
  int word() const { return big_tiff ? 8 : 4; }
  int entry_count_bytes() const { return big_tiff ? 8 : 2; }
  uint32_t entry_bytes() const { return 4 + 2 * static_cast<uint32_t>(word()); }
  uint32_t header_bytes() const { return big_tiff ? 16 : 8; }
  // The TIFF header, IFD0 at `first_directory`.
  Bytes header(uint32_t first_directory) const {
    Bytes out = bytes_of(big_endian ? std::string_view("MM", 2) : std::string_view("II", 2));
    put(out, big_tiff ? 43 : 42, 2);
    if (big_tiff) {
      put(out, 8, 2);
      put(out, 0, 2);
    }
    put(out, first_directory, word());
    return out;
  }
};

// One directory entry; `value` holds the value bytes in the file's byte order.
struct TiffField {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  Bytes value;
};

inline TiffField ascii_field(uint16_t tag, std::string_view bytes) {
  return {tag, kTypeAscii, static_cast<uint32_t>(bytes.size()), bytes_of(bytes)};
}

inline TiffField rational_field(uint16_t tag, uint16_t type, uint32_t numerator,
                                uint32_t denominator, Order order = {}) {
  TiffField field{tag, type, 1, {}};
  order.put(field.value, numerator, 4);
  order.put(field.value, denominator, 4);
  return field;
}

// Entries of one directory followed by their out-of-line values; `start` is the directory's
// offset in the TIFF structure. Values longer than an entry's value field go after the
// directory.
inline Bytes tiff_directory(const std::vector<TiffField>& fields, uint32_t start, Order order,
                            uint32_t next = 0) {
  Bytes dir;
  order.put(dir, fields.size(), order.entry_count_bytes());
  Bytes data;
  const auto word = static_cast<size_t>(order.word());
  const uint32_t data_start = start + static_cast<uint32_t>(order.entry_count_bytes()) +
                              order.entry_bytes() * static_cast<uint32_t>(fields.size()) +
                              static_cast<uint32_t>(word);
  for (const TiffField& field : fields) {
    order.put(dir, field.tag, 2);
    order.put(dir, field.type, 2);
    order.put(dir, field.count, order.word());
    if (field.value.size() <= word) {
      Bytes inline_value = field.value;
      inline_value.resize(word, 0);
      append(dir, inline_value);
    } else {
      order.put(dir, data_start + data.size(), order.word());
      append(data, field.value);
      if (data.size() % 2) data.push_back(0);
    }
  }
  order.put(dir, next, order.word());
  append(dir, data);
  return dir;
}

// A TIFF structure whose IFD0 holds `ifd0_fields` plus the pointer to an Exif sub-directory
// holding `exif_fields` (tags ascending).
inline Bytes tiff_with_exif(const std::vector<TiffField>& exif_fields, Order order = {},
                            std::vector<TiffField> ifd0_fields = {}) {
  const uint32_t ifd0_at = order.header_bytes();
  Bytes tiff = order.header(ifd0_at);
  TiffField pointer{kTagExifIfd, kTypeLong, 1, {}};
  ifd0_fields.push_back(pointer);
  // The pointer's value is known once IFD0's size is: write it, then patch it.
  Bytes ifd0 = tiff_directory(ifd0_fields, ifd0_at, order);
  const uint32_t exif_start = ifd0_at + static_cast<uint32_t>(ifd0.size());
  const size_t pointer_value_at = static_cast<size_t>(order.entry_count_bytes()) +
                                  order.entry_bytes() * (ifd0_fields.size() - 1) + 4 +
                                  static_cast<size_t>(order.word());
  order.patch(ifd0, pointer_value_at, exif_start, 4);
  append(tiff, ifd0);
  append(tiff, tiff_directory(exif_fields, exif_start, order));
  return tiff;
}

inline Bytes lens_tiff(std::string_view lens, uint32_t numerator, uint32_t denominator,
                       Order order = {}) {
  return tiff_with_exif(
      {rational_field(kTagFocalLength, kTypeRational, numerator, denominator, order),
       ascii_field(kTagLensModel, lens)},
      order);
}

inline Bytes jpeg_with_exif(const Bytes& tiff) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  put_be(jpeg, 2 + 6 + tiff.size(), 2);
  append(jpeg, bytes_of(std::string_view("Exif\0\0", 6)));
  append(jpeg, tiff);
  append(jpeg, {0xFF, 0xD9});
  return jpeg;
}

inline uint32_t crc32(const Bytes& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void png_chunk(Bytes& png, std::string_view type, const Bytes& data) {
  put_be(png, data.size(), 4);
  Bytes typed = bytes_of(type);
  append(typed, data);
  append(png, typed);
  put_be(png, crc32(typed, 0), 4);
}

inline Bytes png_with_exif(const Bytes& tiff) {
  Bytes png = bytes_of("\x89PNG\r\n\x1A\n");
  Bytes header;
  put_be(header, 1, 4);             // width
  put_be(header, 1, 4);             // height
  append(header, {8, 0, 0, 0, 0});  // 8-bit grey
  png_chunk(png, "IHDR", header);
  png_chunk(png, "eXIf", tiff);
  png_chunk(png, "IEND", {});
  return png;
}

inline void put_le(Bytes& out, uint64_t value, int width) { Order{}.put(out, value, width); }

inline void riff_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  append(out, bytes_of(type));
  put_le(out, data.size(), 4);
  append(out, data);
  if (data.size() % 2) out.push_back(0);
}

inline Bytes webp_with_exif(const Bytes& tiff) {
  Bytes chunks = bytes_of("WEBP");
  Bytes vp8x = {0x08, 0, 0, 0};  // flags: EXIF present
  put_le(vp8x, 0, 3);            // width - 1
  put_le(vp8x, 0, 3);            // height - 1
  riff_chunk(chunks, "VP8X", vp8x);
  riff_chunk(chunks, "EXIF", tiff);
  Bytes webp = bytes_of("RIFF");
  put_le(webp, chunks.size(), 4);
  append(webp, chunks);
  return webp;
}

inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  put_be(out, 8 + body.size(), 4);
  append(out, bytes_of(type));
  append(out, body);
  return out;
}

// A FullBox: version and flags before the body.
inline Bytes full_box(std::string_view type, uint8_t version, const Bytes& body) {
  Bytes with_version = {version, 0, 0, 0};
  append(with_version, body);
  return box(type, with_version);
}

inline Bytes heif_ftyp() {
  Bytes body = bytes_of("heic");
  put_be(body, 0, 4);
  append(body, bytes_of("mif1heic"));
  return box("ftyp", body);
}

inline Bytes heif_iinf_with_exif(uint16_t item_id) {
  Bytes infe;
  put_be(infe, item_id, 2);
  put_be(infe, 0, 2);  // protection index
  append(infe, bytes_of("Exif"));
  infe.push_back(0);  // empty item name
  Bytes iinf;
  put_be(iinf, 1, 2);
  append(iinf, full_box("infe", 2, infe));
  return full_box("iinf", 0, iinf);
}

// Exif item payload: the distance to the TIFF header, the "Exif\0\0" prefix, the TIFF bytes.
inline Bytes heif_exif_payload(const Bytes& tiff) {
  Bytes payload;
  put_be(payload, 6, 4);
  append(payload, bytes_of(std::string_view("Exif\0\0", 6)));
  append(payload, tiff);
  return payload;
}

// iloc version 1 with 4-byte offsets and lengths, one item of `extents` extents, each of the
// same bytes.
inline Bytes heif_iloc(uint16_t item_id, uint16_t construction_method, uint32_t offset,
                       uint32_t length, uint16_t extents = 1) {
  Bytes iloc = {0x44, 0x00};  // offset_size 4, length_size 4, base_offset_size 0, index_size 0
  put_be(iloc, 1, 2);         // item count
  put_be(iloc, item_id, 2);
  put_be(iloc, construction_method, 2);
  put_be(iloc, 0, 2);  // data reference: this file
  put_be(iloc, extents, 2);
  for (uint16_t i = 0; i < extents; ++i) {
    put_be(iloc, offset, 4);
    put_be(iloc, length, 4);
  }
  return full_box("iloc", 1, iloc);
}

// ftyp, meta (iinf, iloc), then the Exif item in an mdat box, located by file offset; an item of
// several extents lists the same bytes again for each.
inline Bytes heif_with_exif_extents(const Bytes& tiff, uint16_t extents) {
  const Bytes payload = heif_exif_payload(tiff);
  const Bytes ftyp = heif_ftyp();
  Bytes meta_body = heif_iinf_with_exif(1);
  const size_t meta_size = 8 + 4 + meta_body.size() + heif_iloc(1, 0, 0, 0, extents).size();
  const uint32_t item_offset = static_cast<uint32_t>(ftyp.size() + meta_size + 8);
  append(meta_body, heif_iloc(1, 0, item_offset, static_cast<uint32_t>(payload.size()), extents));
  Bytes heif = ftyp;
  append(heif, full_box("meta", 0, meta_body));
  append(heif, box("mdat", payload));
  return heif;
}

inline Bytes heif_with_exif(const Bytes& tiff) { return heif_with_exif_extents(tiff, 1); }

// The same with the Exif item stored inside the meta box's idat (construction method 1).
inline Bytes heif_with_exif_in_idat(const Bytes& tiff) {
  const Bytes payload = heif_exif_payload(tiff);
  Bytes meta_body = heif_iinf_with_exif(7);
  append(meta_body, heif_iloc(7, 1, 0, static_cast<uint32_t>(payload.size())));
  append(meta_body, box("idat", payload));
  Bytes heif = heif_ftyp();
  append(heif, full_box("meta", 0, meta_body));
  return heif;
}

// A little-endian TIFF structure of `count` directories of one entry (tag `tag`, a LONG),
// each directory 18 bytes after the one before. With kTagSubIfds each entry points at the
// next directory, nesting them `count` deep; with any other tag each directory's next-IFD
// link does, chaining them.
inline constexpr uint16_t kTagSubIfds = 0x014A;
inline Bytes tiff_with_directories(uint32_t count, uint16_t tag) {
  Bytes tiff = bytes_of(std::string_view("II*\0", 4));
  Order{}.put(tiff, 8, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t next = i + 1 < count ? 8 + 18 * (i + 1) : 0;
    Order{}.put(tiff, 1, 2);
    Order{}.put(tiff, tag, 2);
    Order{}.put(tiff, kTypeLong, 2);
    Order{}.put(tiff, 1, 4);
    Order{}.put(tiff, tag == kTagSubIfds ? next : 1, 4);
    Order{}.put(tiff, tag == kTagSubIfds ? 0 : next, 4);
  }
  return tiff;
}

// A little-endian TIFF structure whose directories are full of private fields (tags from
// 0xE000) of UNDEFINED type that all claim the same `value_bytes` bytes at the start of the
// structure: IFD0 of `tags` entries (a 1x1 grey picture whose one byte is the first shared one,
// the Exif pointer, then these fields), the Exif directory with `tags` of
// them after a FocalLength of 50/1 and the LensModel "Hostile 50mm", and `directories` - 2
// more directories of `tags` each, chained after IFD0. A reader that copies every value copies
// the shared bytes once per field. REQUIRES: directories >= 2, tags >= 10, `value_bytes` even.
inline Bytes tiff_of_shared_values(uint32_t directories, uint32_t tags, uint32_t value_bytes) {
  const Order order;
  const std::string_view lens("Hostile 50mm\0", 13);
  auto directory_bytes = [](uint32_t entries) { return 2 + 12 * entries + 4; };
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t value;
  };
  const Entry picture[] = {{256, kTypeShort, 1}, {257, kTypeShort, 1}, {258, kTypeShort, 8},
                           {259, kTypeShort, 1}, {262, kTypeShort, 1}, {273, kTypeLong, 8},
                           {277, kTypeShort, 1}, {278, kTypeShort, 1}, {279, kTypeLong, 1}};
  const uint32_t ifd0_entries = tags;
  const uint32_t ifd0_at = 8 + value_bytes;
  const uint32_t exif_at = ifd0_at + directory_bytes(ifd0_entries);
  const uint32_t chained_at = exif_at + directory_bytes(tags + 2);
  const uint32_t values_at = chained_at + (directories - 2) * directory_bytes(tags);
  Bytes tiff = bytes_of(std::string_view("II*\0", 4));
  order.put(tiff, ifd0_at, 4);
  tiff.resize(ifd0_at, 'v');
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    order.put(tiff, tag, 2);
    order.put(tiff, type, 2);
    order.put(tiff, count, 4);
    order.put(tiff, value, 4);
  };
  auto shared_fields = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      entry(static_cast<uint16_t>(0xE000 + i), kTypeUndefined, value_bytes, 8);
    }
  };
  order.put(tiff, ifd0_entries, 2);
  for (const Entry& field : picture) entry(field.tag, field.type, 1, field.value);
  entry(kTagExifIfd, kTypeLong, 1, exif_at);
  shared_fields(tags - static_cast<uint32_t>(std::size(picture)) - 1);
  order.put(tiff, directories > 2 ? chained_at : 0, 4);
  order.put(tiff, tags + 2, 2);
  entry(kTagFocalLength, kTypeRational, 1, values_at);
  entry(kTagLensModel, kTypeAscii, static_cast<uint32_t>(lens.size()), values_at + 8);
  shared_fields(tags);
  order.put(tiff, 0, 4);
  for (uint32_t d = 0; d + 2 < directories; ++d) {
    order.put(tiff, tags, 2);
    shared_fields(tags);
    order.put(tiff, d + 3 < directories ? chained_at + (d + 1) * directory_bytes(tags) : 0, 4);
  }
  order.put(tiff, 50, 4);
  order.put(tiff, 1, 4);
  append(tiff, bytes_of(lens));
  return tiff;
}

}  // namespace vorn::test
