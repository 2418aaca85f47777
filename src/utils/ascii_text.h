// ASCII-only case folding and blank trimming, for the texts whose rules are ASCII by
// definition: URL schemes and hosts, file extensions, hexadecimal digests. Bytes outside
// A-Z pass unchanged, so UTF-8 text is never altered mid-sequence.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `c` with A-Z mapped to a-z; every other byte unchanged.
char ascii_lower(char c);

// `text` with A-Z mapped to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// `text` without leading and trailing ASCII blanks (space, \t, \n, \r, \f, \v).
std::string_view trim_ascii_blanks(std::string_view text);

}  // namespace vorn
