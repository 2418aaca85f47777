// The patterns of a tokenizer definition's Replace and Split steps: either a literal string or
// an Oniguruma regular expression (Ruby syntax, UTF-8), both searched the same way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

struct re_pattern_buffer;  // Oniguruma's compiled regex

namespace vorn {

// One stretch [begin, end) of a searched text, either a match of the pattern or a gap.
struct PatternSpan {
  size_t begin = 0;
  size_t end = 0;
  bool is_match = false;
};

class TextPattern {
 public:
  // From the JSON form {"String": "..."} or {"Regex": "..."}. Fails on any other form or on a
  // regex that does not compile.
  static Result<TextPattern> from_json(const Json& pattern);
  static Result<TextPattern> regex(std::string_view pattern);
  static Result<TextPattern> literal(std::string_view text);

  // Cuts valid UTF-8 `text` into consecutive spans that cover it whole, in order: every
  // non-overlapping match, leftmost first, and the gaps between them. An empty match directly
  // after a match is skipped (the search moves one character on), so the search always ends.
  // An empty text yields one empty gap.
  std::vector<PatternSpan> spans(std::string_view text) const;

  // Replaces every match in `text` with `replacement`.
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct RegexDeleter {
    void operator()(re_pattern_buffer* regex) const;
  };
  explicit TextPattern(std::shared_ptr<re_pattern_buffer> regex) : regex_(std::move(regex)) {}

  // Compiled regexes are only read after compilation, so copies may share one.
  std::shared_ptr<re_pattern_buffer> regex_;
};

}  // namespace vorn
