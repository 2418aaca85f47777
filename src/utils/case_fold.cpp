/*
 * Lower-cases search text through ICU's root locale, and spares pure ASCII that work because the
 * comparison is expected to ignore ASCII case.
 */
#include "utils/case_fold.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "utils/utf8.h"

namespace vorn {

std::string lower_case_full(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string fold_for_search(std::string_view text) {
  // "IMG" stays "IMG", while "ÉTÉ" becomes "été" and "ÉTÉ A" becomes "été a".
  return is_ascii(text) ? std::string(text) : lower_case_full(text);
}

}  // namespace vorn
