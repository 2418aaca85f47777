/*
 * Steps through UTF-8 text one code point at a time and classifies characters with ICU. Positions
 * are byte offsets, and the text must be valid UTF-8, because the ICU macros used here do not
 * check it.
 */
#include "ai/tokenizer/utf8_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vorn {

// `pos` must be below the text's size and at the start of a character; it moves to the next one,
// so by 2 for "é".
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT_UNSAFE(bytes, i, c);
  pos = static_cast<size_t>(i);
  return static_cast<char32_t>(c);
}

// `pos` must be above 0 and just behind a character; it moves back to that character's first byte.
char32_t previous_code_point(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_PREV_UNSAFE(bytes, i, c);
  pos = static_cast<size_t>(i);
  return static_cast<char32_t>(c);
}

size_t code_point_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

size_t leading_whitespace_length(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_unicode_whitespace(next_code_point(text, next))) break;
    begin = next;
  }
  return begin;
}

// Gives 1 for "a  ". For text that is all whitespace it gives 0 while leading_whitespace_length()
// gives the full size, so a caller trimming both ends must handle that case before subtracting.
size_t trailing_whitespace_start(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t previous = end;
    if (!is_unicode_whitespace(previous_code_point(text, previous))) break;
    end = previous;
  }
  return end;
}

bool is_word_character(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  // Adds marks, decimal digits and connector punctuation such as "_" to the letters accepted
  // above; "-" belongs to none of these.
  const auto mask = U_GET_GC_MASK(cp);
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

}  // namespace vorn
