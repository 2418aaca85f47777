/*
 * Finishes a list of token ids by cutting it to a maximum length, adding special tokens around it
 * and padding it. Each class reads its own JSON section in from_json and does its work in apply.
 * They share no state, but the order matters: Truncation::apply takes the number of ids to keep
 * free, and PostProcessor::added_count tells how many the template will add, so cutting comes
 * before the template.
 */
#include "ai/tokenizer/post_processor.h"

#include <string>

#include "ai/tokenizer/config_reader.h"

namespace vorn {
namespace {

// A missing direction counts as "Right". Other values are refused, so a false result always means
// "Right" when the caller passes "Left".
Result<bool> direction_is(const Json& config, const char* left_name) {
  const std::string direction = config.value("direction", std::string("Right"));
  if (direction != "Right" && direction != "Left") {
    return make_error("unsupported direction \"" + direction + "\"");
  }
  return direction == left_name;
}

}  // namespace

Result<PostProcessor> PostProcessor::from_json(const Json& config) {
  return read_config_section("post_processor", [&]() -> Result<PostProcessor> {
    PostProcessor processor;
    if (config.is_null()) return processor;
    const std::string type = config.at("type").get<std::string>();
    if (type != "TemplateProcessing") {
      return make_error("post_processor: unsupported type \"" + type + "\"");
    }
    const Json& special_tokens = config.at("special_tokens");
    for (const Json& item : config.at("single")) {
      if (item.contains("Sequence")) {
        // An empty optional marks the place where the input ids go; the other items hold the ids
        // of a special token.
        processor.single_.emplace_back(std::nullopt);
        continue;
      }
      const std::string name = item.at("SpecialToken").at("id").get<std::string>();
      // Checking here gives an error that names the token instead of the JSON library's message.
      if (!special_tokens.contains(name)) {
        return make_error("post_processor: template names undefined special token \"" + name +
                          "\"");
      }
      processor.single_.emplace_back(special_tokens.at(name).at("ids").get<std::vector<uint32_t>>());
    }
    return processor;
  });
}

size_t PostProcessor::added_count() const {
  size_t count = 0;
  for (const auto& item : single_) count += item ? item->size() : 0;
  return count;
}

// With the template {1}, sequence, {2}, the ids {7, 8} become {1, 7, 8, 2}, and added_count is 2.
std::vector<uint32_t> PostProcessor::apply(const std::vector<uint32_t>& ids) const {
  // Without a template the ids pass through; the loop below would return an empty list.
  if (single_.empty()) return ids;
  std::vector<uint32_t> out;
  out.reserve(ids.size() + added_count());
  for (const auto& item : single_) {
    const std::vector<uint32_t>& part = item ? *item : ids;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Result<std::optional<Truncation>> Truncation::from_json(const Json& config) {
  return read_config_section("truncation", [&]() -> Result<std::optional<Truncation>> {
    // Null means no truncation, which is a success with an empty optional, not an error.
    if (config.is_null()) return std::optional<Truncation>();
    Truncation truncation;
    truncation.max_length_ = config.at("max_length").get<size_t>();
    auto keep_end = direction_is(config, "Left");
    if (!keep_end) return make_error("truncation: " + keep_end.error());
    truncation.keep_end_ = *keep_end;
    truncation.needs_pair_ = config.value("strategy", std::string()) == "OnlySecond";
    return std::optional<Truncation>(truncation);
  });
}

// With max_length_ 10 and 2 reserved the limit is 8, so 12 ids lose their last four, or their
// first four when keep_end_ is set. The OnlySecond strategy fails only when something must be cut;
// a list that fits is accepted.
Result<void> Truncation::apply(std::vector<uint32_t>& ids, size_t reserved) const {
  // Special tokens that would not fit leave no room for the sequence rather than wrapping.
  const size_t limit = max_length_ > reserved ? max_length_ - reserved : 0;
  if (ids.size() <= limit) return {};
  if (needs_pair_) return make_error("truncation strategy OnlySecond needs a second sequence");
  if (keep_end_) {
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(limit));
  } else {
    ids.resize(limit);
  }
  return {};
}

Result<std::optional<Padding>> Padding::from_json(const Json& config) {
  return read_config_section("padding", [&]() -> Result<std::optional<Padding>> {
    if (config.is_null()) return std::optional<Padding>();
    Padding padding;
    const Json& strategy = config.at("strategy");
    // The strategy is either an object with a "Fixed" length or the string "BatchLongest", which
    // leaves fixed_length_ unset so that apply starts from the list's own size.
    if (strategy.is_object()) {
      padding.fixed_length_ = strategy.at("Fixed").get<size_t>();
    } else if (strategy.get<std::string>() != "BatchLongest") {
      return make_error("padding: unsupported strategy " + strategy.dump());
    }
    auto pad_left = direction_is(config, "Left");
    if (!pad_left) return make_error("padding: " + pad_left.error());
    padding.pad_left_ = *pad_left;
    const Json& multiple = config.value("pad_to_multiple_of", Json());
    // A missing value and an explicit null both become 0, which turns rounding off.
    padding.multiple_of_ = multiple.is_null() ? 0 : multiple.get<size_t>();
    padding.pad_id_ = config.value("pad_id", uint32_t{0});
    return std::optional<Padding>(padding);
  });
}

// The target is rounded up: 5 ids with a fixed length of 6 and a multiple of 4 give a target of 8,
// so three pad ids are added. A list already at or above the target is left as it is, as padding
// never shortens. The test for 0 also keeps the remainder from dividing by zero.
void Padding::apply(std::vector<uint32_t>& ids) const {
  size_t target = fixed_length_.value_or(ids.size());
  if (multiple_of_ > 0 && target % multiple_of_ != 0) target += multiple_of_ - target % multiple_of_;
  if (ids.size() >= target) return;
  const size_t missing = target - ids.size();
  ids.insert(pad_left_ ? ids.begin() : ids.end(), missing, pad_id_);
}

}  // namespace vorn
