/*
 * Builds a byte trie from the search patterns, then walks it along a text to cut the added tokens
 * out. The constructor fills edges_ and node_token_ together; after that they are only read. split
 * moves left to right, asks longest_at for a match at the current byte, applies the token's
 * single_word, lstrip and rstrip rules, and appends segments to the caller's list.
 */
#include "ai/tokenizer/added_tokens.h"

#include <algorithm>
#include <utility>

#include "ai/tokenizer/utf8_text.h"

namespace vorn {
namespace {

// Empty text counts as no word, so a token at the very start of a piece passes this side of the
// single_word test.
bool ends_with_word(std::string_view text) {
  size_t pos = text.size();
  return pos > 0 && is_word_character(previous_code_point(text, pos));
}

bool starts_with_word(std::string_view text) {
  size_t pos = 0;
  return !text.empty() && is_word_character(next_code_point(text, pos));
}

}  // namespace

AddedTokenMatcher::AddedTokenMatcher(std::vector<AddedToken> tokens,
                                     const std::vector<std::string>& patterns)
    : tokens_(std::move(tokens)) {
  node_token_.push_back(-1);
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const std::string& pattern = patterns[i];
    if (pattern.empty()) continue;
    uint32_t node = 0;
    for (const char c : pattern) {
      // Node 3 and byte 97 give key 865. The cast to uint8_t keeps bytes from 0x80 up from turning
      // negative and landing among another node's keys.
      const uint64_t key = uint64_t{node} * 256 + static_cast<uint8_t>(c);
      // A new node's number is the size of node_token_ before it grows, so each inserted edge must
      // be followed by exactly one push_back.
      const auto [it, inserted] = edges_.try_emplace(key, static_cast<uint32_t>(node_token_.size()));
      if (inserted) node_token_.push_back(-1);
      node = it->second;
    }
    // The first token with a given text wins, as in the reference's automaton.
    if (node_token_[node] < 0) node_token_[node] = static_cast<int32_t>(i);
  }
}

std::optional<std::pair<size_t, size_t>> AddedTokenMatcher::longest_at(std::string_view text,
                                                                       size_t pos) const {
  std::optional<std::pair<size_t, size_t>> best;
  uint32_t node = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    const auto it = edges_.find(uint64_t{node} * 256 + static_cast<uint8_t>(text[i]));
    if (it == edges_.end()) break;
    node = it->second;
    // A longer hit overwrites a shorter one: with patterns "ab" and "abc", the text "abcd" gives
    // length 3 and "abd" stays at 2.
    if (node_token_[node] >= 0) best.emplace(static_cast<size_t>(node_token_[node]), i + 1 - pos);
  }
  return best;
}

void AddedTokenMatcher::split(const TextPiece& piece, std::vector<TextSegment>& out) const {
  const std::string_view text = piece.text;
  const auto add_text = [&](size_t begin, size_t end) {
    if (begin < end) {
      out.push_back({std::nullopt,
                     TextPiece{std::string(text.substr(begin, end - begin)),
                               piece.at_text_start && begin == 0}});
    }
  };
  size_t done = 0;  // end of the last segment written
  size_t pos = 0;
  while (!edges_.empty() && pos < text.size()) {
    const auto match = longest_at(text, pos);
    if (!match) {
      ++pos;
      continue;
    }
    const AddedToken& token = tokens_[match->first];
    size_t begin = pos;
    size_t end = pos + match->second;
    pos = end;
    // A refused match leaves done where it was, so its bytes end up inside the next text segment.
    if (token.single_word &&
        (ends_with_word(text.substr(0, begin)) || starts_with_word(text.substr(end)))) {
      continue;
    }
    // Whitespace already taken by the previous token stays with it.
    if (token.lstrip) begin = std::max(trailing_whitespace_start(text.substr(0, begin)), done);
    // With lstrip and rstrip both set, "a <x> b" gives begin 1 and end 6: the segments are "a",
    // the token and "b".
    if (token.rstrip) end += leading_whitespace_length(text.substr(end));
    add_text(done, begin);
    out.push_back({token.id, TextPiece{}});
    done = end;
    pos = end;
  }
  add_text(done, text.size());
}

}  // namespace vorn
