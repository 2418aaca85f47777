// The normaliser of a tokenizer definition: the text changes applied to every stretch of input
// between added tokens before it is split into words.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/tokenizer/text_pattern.h"
#include "ai/tokenizer/text_piece.h"
#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

// The Unicode normalisation forms a definition may ask for.
enum class NormalizationForm { kNfc, kNfd, kNfkc, kNfkd };

class Normalizer {
 public:
  // From the definition's "normalizer" value; null gives a normaliser that changes nothing.
  // Understood types: Sequence, Replace, NFC, NFD, NFKC, NFKD, Lowercase, Prepend, Strip.
  // Fails naming any other type or a malformed step.
  static Result<Normalizer> from_json(const Json& config);

  // Normalises the valid UTF-8 text of `piece` in place; an empty text stays empty. The
  // piece stops being at the text's start when its first character is stripped or replaced
  // by nothing.
  void apply(TextPiece& piece) const;

 private:
  struct Replace {
    TextPattern pattern;
    std::string content;
  };
  struct Lowercase {};
  struct Prepend {
    std::string prefix;
  };
  struct Strip {
    bool left = true;
    bool right = true;
  };
  using Step = std::variant<Replace, NormalizationForm, Lowercase, Prepend, Strip>;

  // Appends the steps of `config` to `steps`, a Sequence flattened in order.
  static Result<void> add_steps(const Json& config, std::vector<Step>& steps);
  static void apply_step(const Step& step, TextPiece& piece);

  std::vector<Step> steps_;
};

}  // namespace vorn
