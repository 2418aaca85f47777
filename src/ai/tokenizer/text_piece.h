// A stretch of input text on its way through the tokenizer's steps.
#pragma once

#include <string>

namespace vorn {

// `at_text_start` says that the piece's first character comes from the very start of the
// input text: nothing before it was cut away, stripped, or taken by an added token. The
// Metaspace step's "first" scheme marks only such a piece.
struct TextPiece {
  std::string text;
  bool at_text_start = false;
};

}  // namespace vorn
