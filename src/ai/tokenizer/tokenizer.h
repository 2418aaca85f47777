// The text tokenizer: loads a tokenizer.json definition whole and encodes one text into token
// ids with the definition's own pipeline (added tokens, normaliser, pre-tokeniser, BPE model,
// truncation, post-processor, padding).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/tokenizer/added_tokens.h"
#include "ai/tokenizer/bpe_model.h"
#include "ai/tokenizer/normalizers.h"
#include "ai/tokenizer/post_processor.h"
#include "ai/tokenizer/pre_tokenizers.h"
#include "utils/result.h"

namespace vorn {

class Tokenizer {
 public:
  // Reads and parses the definition at `path`. Fails with a message naming the file and the
  // part of the definition that is missing, malformed or of an unsupported kind, or the limit
  // it exceeds: 128 MiB, 48 levels of nesting, 1024 members in an object of a section.
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  // The same from the definition's JSON text.
  static Result<Tokenizer> from_json(std::string_view json);

  // The ids of `text` as one sequence; with `add_special_tokens` the post-processor's tokens
  // are added and the truncation leaves room for them. Fails on text that is not valid UTF-8.
  // Safe to call from several threads at once.
  Result<std::vector<uint32_t>> encode(std::string_view text, bool add_special_tokens) const;

 private:
  Tokenizer(AddedTokenMatcher raw_tokens, AddedTokenMatcher normalized_tokens,
            Normalizer normalizer, PreTokenizer pre_tokenizer, BpeModel model,
            std::optional<Truncation> truncation, PostProcessor post_processor,
            std::optional<Padding> padding);
  friend class TokenizerLoader;

  AddedTokenMatcher raw_tokens_;         // added tokens matched before normalisation
  AddedTokenMatcher normalized_tokens_;  // added tokens matched in normalised text
  Normalizer normalizer_;
  PreTokenizer pre_tokenizer_;
  BpeModel model_;
  std::optional<Truncation> truncation_;
  PostProcessor post_processor_;
  std::optional<Padding> padding_;
};

}  // namespace vorn
