// The pre-tokeniser of a tokenizer definition: cuts normalised text into the words that the
// model tokenises one at a time.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ai/tokenizer/text_pattern.h"
#include "ai/tokenizer/text_piece.h"
#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

class PreTokenizer {
 public:
  // From the definition's "pre_tokenizer" value; null keeps every piece whole. Understood
  // types: Sequence, Split (String or Regex pattern, every delimiter behaviour, invert) and
  // Metaspace. Fails naming any other type or a malformed step.
  static Result<PreTokenizer> from_json(const Json& config);

  // Cuts `piece` into words in order, appending them to `words`; empty words are dropped.
  void apply(TextPiece piece, std::vector<TextPiece>& words) const;

 private:
  enum class Delimiter { kRemoved, kIsolated, kMergedWithPrevious, kMergedWithNext, kContiguous };
  struct Split {
    TextPattern pattern;
    Delimiter behavior = Delimiter::kRemoved;
    bool invert = false;
  };
  enum class PrependScheme { kAlways, kFirst, kNever };
  struct Metaspace {
    std::string replacement;
    PrependScheme prepend = PrependScheme::kAlways;
    bool split = true;
    TextPattern space;
    TextPattern marker;
  };
  using Step = std::variant<Split, Metaspace>;

  static Result<void> add_steps(const Json& config, std::vector<Step>& steps);
  static Result<Step> metaspace_from_json(const Json& config);
  static void split(const TextPiece& piece, const TextPattern& pattern, Delimiter behavior,
                    bool invert, std::vector<TextPiece>& out);
  static void apply_step(const Step& step, const TextPiece& piece, std::vector<TextPiece>& out);

  std::vector<Step> steps_;
};

}  // namespace vorn
