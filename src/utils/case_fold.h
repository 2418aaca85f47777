// The letter-case rule of the searches: full Unicode lower-casing by the root locale, the same
// for what the user types and for what the library stores.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text` lower-cased by the full Unicode mapping of the root locale (a process locale such as
// Turkish would change what "I" becomes). Ill-formed UTF-8 comes back unchanged: replacing its
// bytes would make a stored name match text it does not hold.
std::string lower_case_full(std::string_view text);

// `text` made ready for a comparison that ignores ASCII case by itself (SQLite's LIKE and the
// NOCASE collation): pure-ASCII text comes back as it is, any other text lower_case_full.
// Comparing two folded texts that way equals comparing their full lower-case forms.
std::string fold_for_search(std::string_view text);

// True when fold_for_search returns `text` unchanged without looking further.
bool is_ascii(std::string_view text);

}  // namespace vorn
