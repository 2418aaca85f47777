// What a tokenizer definition does to the model's ids of one sequence: truncation, the
// template that adds special tokens, and padding, applied in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

// The "single" template of a TemplateProcessing post-processor.
class PostProcessor {
 public:
  // From the definition's "post_processor" value; null adds nothing. Fails on another type,
  // or on a template naming a special token it does not define.
  static Result<PostProcessor> from_json(const Json& config);

  // How many ids apply() adds.
  size_t added_count() const;

  // The template's special-token ids around `ids`, in template order.
  std::vector<uint32_t> apply(const std::vector<uint32_t>& ids) const;

 private:
  // Each template item: the ids of a special token, or nullopt for the sequence itself.
  std::vector<std::optional<std::vector<uint32_t>>> single_;
};

class Truncation {
 public:
  // From the definition's "truncation" value; null gives nullopt (no truncation).
  static Result<std::optional<Truncation>> from_json(const Json& config);

  // Cuts `ids` so that they and `reserved` ids still to be added fit max_length, keeping the
  // start (direction Right) or the end (Left). Fails for the strategy OnlySecond, which needs
  // a second sequence.
  Result<void> apply(std::vector<uint32_t>& ids, size_t reserved) const;

 private:
  size_t max_length_ = 0;
  bool keep_end_ = false;
  bool needs_pair_ = false;
};

class Padding {
 public:
  // From the definition's "padding" value; null gives nullopt (no padding).
  static Result<std::optional<Padding>> from_json(const Json& config);

  // Pads `ids` with the pad id up to the fixed length (BatchLongest: its own length), rounded
  // up to pad_to_multiple_of; on the right or, for direction Left, in front. Never shortens.
  void apply(std::vector<uint32_t>& ids) const;

 private:
  std::optional<size_t> fixed_length_;
  size_t multiple_of_ = 0;
  bool pad_left_ = false;
  uint32_t pad_id_ = 0;
};

}  // namespace vorn
