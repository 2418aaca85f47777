/*
 * Turns a word into token ids in two stages over one vector of symbols linked by index.
 * initial_symbols maps the characters to ids and links them, merge_all joins neighbours by rank,
 * and tokenize collects the symbols that remain. create must first build the vocabulary, byte and
 * merge tables, in that order, because the later ones are looked up through find; the const
 * methods then only read them.
 */
#include "ai/tokenizer/bpe_model.h"

#include <cstdio>
#include <cstring>
#include <queue>

#include "ai/tokenizer/utf8_text.h"

namespace vorn {

Result<BpeModel> BpeModel::create(const BpeOptions& options, const std::vector<VocabEntry>& vocab,
                                  const std::vector<MergePair>& merges) {
  BpeModel model;
  model.options_ = options;
  // The block is sized for all tokens before any is copied. Growing it later would move the texts
  // and leave the map's string_view keys dangling.
  size_t arena_size = 0;
  for (const VocabEntry& entry : vocab) arena_size += entry.token.size();
  model.arena_ = std::make_unique<char[]>(arena_size + 1);
  model.vocab_.reserve(vocab.size());
  char* cursor = model.arena_.get();
  for (const VocabEntry& entry : vocab) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!entry.token.empty()) std::memcpy(cursor, entry.token.data(), entry.token.size());
    model.vocab_.insert_or_assign(std::string_view(cursor, entry.token.size()), entry.id);
    cursor += entry.token.size();
  }
  // The names use two upper-case hex digits, so byte 10 is looked up as "<0x0A>". A byte without
  // such a token keeps an empty optional, which byte fallback tests later.
  for (unsigned byte = 0; byte < 256; ++byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    model.byte_ids_[byte] = model.find(name);
  }

  const std::string prefix = options.continuing_subword_prefix.value_or("");
  model.merges_.reserve(merges.size());
  std::string joined;
  for (size_t rank = 0; rank < merges.size(); ++rank) {
    const auto& [left, right] = merges[rank];
    const auto left_id = model.find(left);
    const auto right_id = model.find(right);
    if (!left_id || !right_id) {
      return make_error("merge " + std::to_string(rank + 1) + " names a token missing from " +
                        "the vocabulary: \"" + std::string(left_id ? right : left) + "\"");
    }
    // The right part loses its continuing prefix because it no longer starts a piece of its own:
    // with prefix "##", "un" and "##able" must make "unable". An empty prefix matches every text
    // and removes nothing.
    joined.assign(left);
    joined.append(right.starts_with(prefix) ? right.substr(prefix.size()) : right);
    const auto new_id = model.find(joined);
    if (!new_id) {
      return make_error("merge " + std::to_string(rank + 1) + " makes a token missing from " +
                        "the vocabulary: \"" + joined + "\"");
    }
    model.merges_.insert_or_assign(pair_key(*left_id, *right_id),
                                   Merge{static_cast<uint32_t>(rank), *new_id});
  }
  return model;
}

std::optional<uint32_t> BpeModel::find(std::string_view token) const {
  const uint32_t* id = vocab_.find(token);
  if (id == nullptr) return std::nullopt;
  return *id;
}

// On failure `ids` is left as it was, since nothing is appended before initial_symbols has
// succeeded.
Result<void> BpeModel::tokenize(std::string_view word, std::vector<uint32_t>& ids) const {
  if (word.empty()) return {};
  // Under this option a word that is itself in the vocabulary is taken whole; any other word still
  // goes through the merges below.
  if (options_.ignore_merges) {
    if (const auto id = find(word)) {
      ids.push_back(*id);
      return {};
    }
  }
  auto symbols = initial_symbols(word);
  if (!symbols) return std::move(symbols).take_error();
  merge_all(*symbols);
  for (const Symbol& symbol : *symbols) {
    if (!symbol.removed) ids.push_back(symbol.id);
  }
  return {};
}

Result<std::vector<BpeModel::Symbol>> BpeModel::initial_symbols(std::string_view word) const {
  std::vector<Symbol> symbols;
  symbols.reserve(word.size());
  const auto add = [&symbols](uint32_t id) { symbols.push_back(Symbol{id}); };
  // An unknown stretch waits here so that fuse_unk can extend it; it is written out before the
  // next known character. Byte-fallback tokens do not write it out first, which keeps the
  // reference's order for a character with partial byte coverage followed by a fallback.
  bool unk_pending = false;
  uint32_t unk_id = 0;
  std::string text;
  size_t pos = 0;
  while (pos < word.size()) {
    const size_t begin = pos;
    pos += code_point_length(static_cast<unsigned char>(word[pos]));
    text.clear();
    // The prefix goes on every character but the first and the suffix on the last one. With "##"
    // and "</w>", the word "ab" is looked up as "a" and then "##b</w>".
    if (begin > 0 && options_.continuing_subword_prefix) {
      text.append(*options_.continuing_subword_prefix);
    }
    text.append(word.substr(begin, pos - begin));
    if (pos >= word.size() && options_.end_of_word_suffix) text.append(*options_.end_of_word_suffix);

    if (const auto id = find(text)) {
      if (unk_pending) add(unk_id);
      unk_pending = false;
      add(*id);
      continue;
    }
    // All bytes must have a token before the first is added, so a character is never half written.
    // The bytes of an applied prefix or suffix count too, because `text` includes them.
    if (options_.byte_fallback) {
      bool covered = true;
      for (const char byte : text) covered = covered && byte_ids_[static_cast<uint8_t>(byte)];
      if (covered) {
        for (const char byte : text) add(*byte_ids_[static_cast<uint8_t>(byte)]);
        continue;
      }
    }
    if (!options_.unk_token) continue;
    const auto found = find(*options_.unk_token);
    if (!found) {
      return make_error("unknown token \"" + *options_.unk_token + "\" is not in the vocabulary");
    }
    // Two unknown characters in a row give two ids without fuse_unk, as the first is written here
    // while the second waits; with fuse_unk the first is absorbed and one id results.
    if (unk_pending && !options_.fuse_unk) add(unk_id);
    unk_pending = true;
    unk_id = *found;
  }
  if (unk_pending) add(unk_id);
  // The links are set only now that the number of symbols is final; -1 marks either end of the
  // list.
  for (size_t i = 0; i < symbols.size(); ++i) {
    symbols[i].prev = static_cast<int32_t>(i) - 1;
    symbols[i].next = i + 1 < symbols.size() ? static_cast<int32_t>(i) + 1 : -1;
  }
  return symbols;
}

// Merged symbols stay in the vector, marked as removed, so positions held in the queue remain
// valid. Take a, b, c with (b, c) at rank 0 and (a, b) at rank 1: b and c join first, and the
// queued (a, b) is then dropped because a's neighbour has become bc.
void BpeModel::merge_all(std::vector<Symbol>& symbols) const {
  struct Candidate {
    uint32_t rank;
    int32_t pos;
    uint32_t new_id;
    // Lowest rank first, then leftmost: the order in which the reference merges.
    bool operator<(const Candidate& other) const {
      return rank != other.rank ? rank > other.rank : pos > other.pos;
    }
  };
  // priority_queue hands out its greatest element, which is why the comparison above is reversed.
  std::priority_queue<Candidate> queue;
  const auto push_pair = [&](int32_t pos) {
    const Symbol& left = symbols[static_cast<size_t>(pos)];
    if (left.next < 0) return;
    const Merge* merge = merges_.find(pair_key(left.id, symbols[static_cast<size_t>(left.next)].id));
    if (merge != nullptr) queue.push({merge->rank, pos, merge->new_id});
  };
  for (size_t i = 0; i + 1 < symbols.size(); ++i) push_pair(static_cast<int32_t>(i));

  while (!queue.empty()) {
    const Candidate top = queue.top();
    queue.pop();
    Symbol& left = symbols[static_cast<size_t>(top.pos)];
    if (left.removed || left.next < 0) continue;
    const auto right_pos = static_cast<size_t>(left.next);
    // A candidate is stale when either side has merged since it was queued.
    const Merge* merge = merges_.find(pair_key(left.id, symbols[right_pos].id));
    // The pair is looked up again with the current ids and must still make the token it was queued
    // for; otherwise the old new_id would be written over different symbols.
    if (merge == nullptr || merge->new_id != top.new_id) continue;
    Symbol& right = symbols[right_pos];
    left.id = top.new_id;
    left.next = right.next;
    right.removed = true;
    // The symbol after the removed one must point back to the joined one, or a later merge there
    // would queue its left pair from a dead position.
    if (right.next >= 0) symbols[static_cast<size_t>(right.next)].prev = top.pos;
    // Only the pairs on either side of the joined symbol have changed, so only these two are
    // queued again.
    if (left.prev >= 0) push_pair(left.prev);
    push_pair(top.pos);
  }
}

}  // namespace vorn
