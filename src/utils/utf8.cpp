#include "utils/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace vorn {

namespace {

// Decodes the code point starting at `pos`; `length` receives its byte count. Malformed bytes
// read as one byte of U+FFFD, which is not white space, so they are never trimmed away.
char32_t decode_at(std::string_view text, size_t pos, size_t& length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  size_t count = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
  if (count == 0 || pos + count > text.size()) {
    length = 1;
    return U'\uFFFD';
  }
  char32_t code = count == 1 ? lead : lead & (0x7F >> count);
  for (size_t i = 1; i < count; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      length = 1;
      return U'\uFFFD';
    }
    code = (code << 6) | (next & 0x3F);
  }
  length = count;
  return code;
}

// Unicode White_Space: names pasted into the tag editors often carry no-break or ideographic
// spaces, which must not make a second tag.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  size_t length = 0;
  while (begin < text.size() && is_white_space(decode_at(text, begin, length))) begin += length;
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(text, start, length)) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string quoted_text(std::string_view text) {
  if (text.size() <= kQuotedTextLimit) return std::string(text);
  std::size_t end = kQuotedTextLimit;
  // Back to the first byte of the sequence the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  std::string shown(text.substr(0, end));
  shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

std::string to_valid_utf8(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  const char* s = bytes.data();
  const size_t n = bytes.size();
  std::string text;
  size_t run_start = 0;  // start of the valid bytes not yet copied into `text`
  for (size_t i = 0; i < n;) {
    const size_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      text.append(s + run_start, at - run_start);
      text += kReplacement;
      run_start = i;
    }
  }
  if (run_start == 0) return std::string(bytes);  // the common case: valid, one copy
  text.append(s + run_start, n - run_start);
  return text;
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace vorn
