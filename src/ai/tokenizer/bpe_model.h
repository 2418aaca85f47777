// The byte-pair-encoding model of a tokenizer definition: turns one word into token ids by
// starting from its characters and applying the ranked merges, lowest rank first.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/flat_hash_map.h"
#include "utils/result.h"

namespace vorn {

// The model's settings besides its vocabulary and merges.
struct BpeOptions {
  std::optional<std::string> unk_token;
  std::optional<std::string> continuing_subword_prefix;
  std::optional<std::string> end_of_word_suffix;
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;
};

struct VocabEntry {
  std::string_view token;
  uint32_t id = 0;
};

// One merge: the left and right token texts, ranked by their position in the list.
using MergePair = std::pair<std::string_view, std::string_view>;

class BpeModel {
 public:
  // Copies what it needs from `vocab` and `merges` (the views may die afterwards). Fails when a
  // merge names a token, or makes a token, that the vocabulary lacks. When a pair appears
  // twice its last rank counts.
  static Result<BpeModel> create(const BpeOptions& options, const std::vector<VocabEntry>& vocab,
                                 const std::vector<MergePair>& merges);

  // Appends the ids of `word` (valid UTF-8) to `ids`. A character outside the vocabulary
  // becomes its <0xNN> byte tokens under byte fallback, else the unknown token (consecutive
  // ones fused into one under fuse_unk), else it is dropped. Fails only when the unknown token
  // is needed but not in the vocabulary.
  Result<void> tokenize(std::string_view word, std::vector<uint32_t>& ids) const;

 private:
  struct Merge {
    uint32_t rank = 0;
    uint32_t new_id = 0;
  };
  struct Symbol {
    uint32_t id = 0;
    int32_t prev = -1;
    int32_t next = -1;
    bool removed = false;
  };
  static uint64_t pair_key(uint32_t left, uint32_t right) {
    return (static_cast<uint64_t>(left) << 32) | right;
  }
  std::optional<uint32_t> find(std::string_view token) const;
  Result<std::vector<Symbol>> initial_symbols(std::string_view word) const;
  void merge_all(std::vector<Symbol>& symbols) const;

  BpeOptions options_;
  // Token texts live in one heap block that moves with the model, so the map's keys stay valid.
  std::unique_ptr<char[]> arena_;
  FlatHashMap<std::string_view, uint32_t> vocab_;
  FlatHashMap<uint64_t, Merge> merges_;
  std::array<std::optional<uint32_t>, 256> byte_ids_{};  // <0xNN> tokens, when present
};

}  // namespace vorn
