/*
 * Compiles literals and regular expressions into the same kind of Oniguruma regex and searches
 * text with it. Literals are escaped and then take the path of regex(), so spans() needs no second
 * search method. spans() divides a text into matches and gaps, and replace_all() rebuilds the text
 * from that division.
 */
#include "ai/tokenizer/text_pattern.h"

#include <oniguruma.h>

#include <cctype>
#include <mutex>
#include <utility>

#include "ai/tokenizer/utf8_text.h"

namespace vorn {
namespace {

// The library has to be set up before the first onig_new(). call_once lets concurrent first
// callers wait until that has finished.
void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// A literal becomes a regex with every ASCII punctuation character escaped: in Ruby syntax a
// backslash before punctuation always means the character itself.
std::string escape_literal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are parts of multi-byte characters and are copied unescaped, so no
    // backslash can land inside a character. "a.b" becomes "a\.b".
    if (byte < 0x80 && std::ispunct(byte) != 0) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

struct RegionDeleter {
  // The 1 frees the region struct itself as well as the arrays it holds.
  void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};

}  // namespace

void TextPattern::RegexDeleter::operator()(re_pattern_buffer* regex) const { onig_free(regex); }

Result<TextPattern> TextPattern::regex(std::string_view pattern) {
  initialize_oniguruma();
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  OnigRegex compiled = nullptr;
  OnigErrorInfo info;
  const int rc = onig_new(&compiled, begin, begin + pattern.size(), ONIG_OPTION_NONE,
                          ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return make_error("invalid regex \"" + std::string(pattern) +
                      "\": " + reinterpret_cast<const char*>(message));
  }
  return TextPattern(std::shared_ptr<re_pattern_buffer>(compiled, RegexDeleter{}));
}

Result<TextPattern> TextPattern::literal(std::string_view text) {
  return regex(escape_literal(text));
}

Result<TextPattern> TextPattern::from_json(const Json& pattern) {
  // Exactly one member is accepted, so an object that has both "String" and "Regex" is refused
  // rather than one of them being picked.
  if (pattern.is_object() && pattern.size() == 1) {
    if (pattern.contains("String")) return literal(pattern.at("String").get<std::string>());
    if (pattern.contains("Regex")) return regex(pattern.at("Regex").get<std::string>());
  }
  return make_error("pattern must be {\"String\": ...} or {\"Regex\": ...}, got " +
                    pattern.dump());
}

std::vector<PatternSpan> TextPattern::spans(std::string_view text) const {
  if (text.empty()) return {PatternSpan{0, 0, false}};
  std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = start + text.size();
  std::vector<PatternSpan> spans;
  size_t previous_end = 0;  // end of the last span pushed
  size_t search_from = 0;
  bool had_match = false;
  size_t last_match_end = 0;
  // The bound includes text.size(), so that an empty match at the very end, such as that of "$",
  // is found too.
  while (search_from <= text.size()) {
    onig_region_clear(region.get());
    // The whole text is passed along with the later starting point, so lookbehind and anchors
    // still see what comes before search_from.
    const int found = onig_search(regex_.get(), start, end, start + search_from, end,
                                  region.get(), ONIG_OPTION_NONE);
    if (found < 0) break;  // ONIG_MISMATCH, or a search error treated as no further match
    const auto match_begin = static_cast<size_t>(region->beg[0]);
    const auto match_end = static_cast<size_t>(region->end[0]);
    // The pattern "a*" on "ba" matches empty at 0, and the repeated search finds the same match
    // and moves on to 1. There it matches [1, 2), and the empty match at 2 is skipped. The spans
    // are match [0, 0), gap [0, 1), match [1, 2).
    if (match_begin == match_end && had_match && last_match_end == match_end) {
      // Steps over a whole character so that the next search starts on a character boundary; at
      // the end of the text, adding 1 ends the loop.
      search_from += search_from < text.size()
                         ? code_point_length(static_cast<unsigned char>(text[search_from]))
                         : 1;
      continue;
    }
    search_from = match_end;
    had_match = true;
    last_match_end = match_end;
    if (previous_end != match_begin) spans.push_back({previous_end, match_begin, false});
    spans.push_back({match_begin, match_end, true});
    previous_end = match_end;
  }
  if (previous_end != text.size()) spans.push_back({previous_end, text.size(), false});
  return spans;
}

// Works in one pass over the original text: inserted replacements are not searched again and are
// taken literally, without group references.
std::string TextPattern::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  out.reserve(text.size());
  for (const PatternSpan& span : spans(text)) {
    if (span.is_match) {
      out.append(replacement);
    } else {
      out.append(text.substr(span.begin, span.end - span.begin));
    }
  }
  return out;
}

}  // namespace vorn
