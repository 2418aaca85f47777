#include "image/exif_lens.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "image/decode_clock.h"
#include "image/exif_containers.h"
#include "utils/byte_source.h"
#include "utils/lens_text.h"
#include "utils/regular_file.h"

namespace vorn {
namespace {

constexpr size_t kHeadBytes = 4096;
constexpr std::string_view kNoLens = "----";

// The strings of an EXIF ASCII field: each ends with NUL, the last one possibly without.
std::vector<std::string> split_ascii_field(std::string_view bytes) {
  std::vector<std::string> strings;
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\0') {
      strings.emplace_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  if (strings.back().empty()) strings.pop_back();  // the terminator of the last string
  return strings;
}

std::optional<std::string> lens_of(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::vector<std::string> strings = split_ascii_field(*field);
  if (strings.empty()) return std::nullopt;
  const std::vector<std::string> texts = exif_ascii_strings(strings);
  std::string joined = texts.front();
  for (size_t i = 1; i < texts.size(); ++i) joined += ' ' + texts[i];
  // Tidied as the library tidies what it holds, so that the text stored now is the one a
  // later start keeps: a field padded with NULs ("GR LENS" and four empty strings) joins to
  // trailing blanks, which go here and not at the next start.
  std::string lens = tidy_lens_text(joined);
  if (lens.empty() || lens == kNoLens) return std::nullopt;
  return lens;
}

// A zero denominator gives infinity or NaN, which is dropped.
std::optional<double> focal_length_of(const std::optional<ExifNumber>& field) {
  if (!field) return std::nullopt;
  const double quotient =
      static_cast<double>(field->numerator) / static_cast<double>(field->denominator);
  if (!std::isfinite(quotient) || quotient <= 0) return std::nullopt;
  return quotient;
}

ExifLens unreadable_file(bool unreadable) {
  ExifLens none;
  none.unreadable = unreadable;
  return none;
}

ExifLens read_exif_lens_from(ByteSource& file) {
  // The walk to the EXIF block is bounded by the file's size: a file of a million tiny chunks
  // stops like a decode that takes too long, with nothing found.
  DecodeClock clock(file.size());
  std::array<uint8_t, kHeadBytes> head{};
  const auto head_bytes = std::span(head).first(std::min<size_t>(kHeadBytes, file.size()));
  // The file could not be read now (busy, no access, an I/O error): that says nothing about
  // its lens, so the photo must be read again later.
  if (!file.read_at(0, head_bytes)) return unreadable_file(true);
  const ExifFields fields = read_container_exif(recognise_exif_container(head_bytes), file, clock);
  return {lens_of(fields.lens_model), focal_length_of(fields.focal_length)};
}

}  // namespace

ExifLens read_exif_lens(const std::filesystem::path& path) {
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) {
    // Something at the path that cannot be opened as a photo now (no access, busy, not yet a
    // regular file) is read again later; only a missing file has no lens for good.
    std::error_code error;
    return unreadable_file(std::filesystem::exists(path, error));
  }
  FileSource source(file->fd(), file->size());
  return read_exif_lens_from(source);
}

ExifLens read_exif_lens(std::span<const uint8_t> file_bytes) {
  SpanSource source(file_bytes);
  return read_exif_lens_from(source);
}

std::vector<std::string> exif_ascii_strings(const std::vector<std::string>& strings) {
  std::vector<std::string> texts;
  texts.reserve(strings.size());
  for (const std::string& bytes : strings) {
    std::vector<UChar32> code_points;
    for (size_t i = 0; i < bytes.size();) {
      UChar32 c = 0;
      // Consumes a maximal ill-formed subpart at a time: one U+FFFD per broken sequence.
      U8_NEXT(bytes.data(), i, bytes.size(), c);
      code_points.push_back(c < 0 ? 0xFFFD : c);
    }
    auto is_space = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; };
    const auto first = std::find_if_not(code_points.begin(), code_points.end(), is_space);
    const auto last =
        std::find_if_not(code_points.rbegin(), std::make_reverse_iterator(first), is_space).base();
    std::string text;
    for (auto it = first; it != last; ++it) {
      std::array<char, U8_MAX_LENGTH> unit{};
      size_t length = 0;
      U8_APPEND_UNSAFE(unit.data(), length, *it);
      text.append(unit.data(), length);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace vorn
