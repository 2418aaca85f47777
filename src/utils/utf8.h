// UTF-8 well-formedness and white-space trimming, shared by the library, the commands and the
// tokenizer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// `bytes` with every ill-formed sequence (its maximal ill-formed subpart) replaced by one
// U+FFFD: the form of any text that is only shown, so that it can always be written as JSON.
std::string to_valid_utf8(std::string_view bytes);

// The longest outside text an answer or a log quotes whole: a path, a name, a mode.
inline constexpr std::size_t kQuotedTextLimit = 1024;

// `text` as an error quotes it: whole up to kQuotedTextLimit bytes, otherwise its first bytes
// up to there (never splitting a UTF-8 sequence) and "... (N bytes)", so a huge value sent in
// a call never comes back, or goes to the log, in full.
std::string quoted_text(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode White_Space (no-break and ideographic spaces too:
// names pasted into the tag editors often carry them). Malformed bytes count as non-space.
std::string_view trim_white_space(std::string_view text);

}  // namespace vorn
