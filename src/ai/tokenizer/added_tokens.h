// The added tokens of a tokenizer definition (special tokens among them): texts that are cut
// out of the input whole, each with its own id, before the model sees the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/tokenizer/text_piece.h"

namespace vorn {

struct AddedToken {
  std::string content;
  uint32_t id = 0;
  bool single_word = false;  // only matches when no word character touches either end
  bool lstrip = false;       // also swallows the whitespace before it
  bool rstrip = false;       // also swallows the whitespace after it
  bool normalized = false;   // matched in the normalised text rather than the raw input
};

// A piece of input after the added tokens are cut out: either an added token's id or text.
struct TextSegment {
  std::optional<uint32_t> token_id;
  TextPiece piece;  // empty when token_id is set
};

// Finds added tokens in a text, leftmost first and the longest among those starting at the
// same place, like the reference's leftmost-longest automaton.
class AddedTokenMatcher {
 public:
  AddedTokenMatcher() = default;
  // `patterns[i]` is the text searched for `tokens[i]` (its content, or its normalised
  // content for tokens matched after normalisation). Empty patterns never match.
  AddedTokenMatcher(std::vector<AddedToken> tokens, const std::vector<std::string>& patterns);

  // Cuts `piece` into text and token segments in order, dropping empty text. A match refused
  // by single_word is skipped as a whole (the search resumes after it). An empty piece yields
  // nothing.
  void split(const TextPiece& piece, std::vector<TextSegment>& out) const;

 private:
  // The longest pattern starting at `pos`: its token index and byte length.
  std::optional<std::pair<size_t, size_t>> longest_at(std::string_view text, size_t pos) const;

  std::vector<AddedToken> tokens_;
  // A byte trie: node * 256 + byte -> child node; node 0 is the root.
  std::unordered_map<uint64_t, uint32_t> edges_;
  std::vector<int32_t> node_token_;  // token index ending at each node, or -1
};

}  // namespace vorn
