// Code-point helpers over UTF-8 text shared by the tokenizer's steps. Every function assumes
// valid UTF-8 (the tokenizer checks its input once, up front).
#pragma once

#include <cstddef>
#include <string_view>

#include "utils/utf8.h"

namespace vorn {

// The code point starting at byte `pos`; advances `pos` past it. REQUIRES: pos < text.size().
char32_t next_code_point(std::string_view text, size_t& pos);

// The code point ending at byte `pos`; moves `pos` to its first byte. REQUIRES: pos > 0.
char32_t previous_code_point(std::string_view text, size_t& pos);

// The byte length of the code point that starts with the lead byte `lead` (1 for a stray byte).
size_t code_point_length(unsigned char lead);

// Unicode White_Space, the tokenizer definitions' notion of whitespace.
bool is_unicode_whitespace(char32_t c);

// The byte length of the run of Unicode whitespace that starts `text`.
size_t leading_whitespace_length(std::string_view text);

// Where the run of Unicode whitespace that ends `text` begins (text.size() when there is none).
size_t trailing_whitespace_start(std::string_view text);

// A character of the regex class \w: alphabetic, a mark, a decimal digit, a connector
// punctuation or a join control.
bool is_word_character(char32_t c);

}  // namespace vorn
