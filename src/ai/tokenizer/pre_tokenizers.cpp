/*
 * Flattens a pre-tokeniser definition into a list of steps and runs text pieces through it. Nested
 * sequences disappear at load time, so apply() is a single loop in which the pieces one step puts
 * out are the input of the next. Both kinds of step cut text through split(), which works on the
 * matches and gaps that TextPattern::spans() reports. The at_text_start mark travels with the
 * pieces, and a cut passes it on only to the piece that begins at offset 0.
 */
#include "ai/tokenizer/pre_tokenizers.h"

#include <algorithm>
#include <utility>

#include "ai/tokenizer/config_reader.h"

namespace vorn {

Result<PreTokenizer> PreTokenizer::from_json(const Json& config) {
  return read_config_section("pre_tokenizer", [&]() -> Result<PreTokenizer> {
    PreTokenizer pre_tokenizer;
    // With no steps, apply() hands a non-empty piece through as one word.
    if (config.is_null()) return pre_tokenizer;
    if (auto added = add_steps(config, pre_tokenizer.steps_); !added) {
      return make_error("pre_tokenizer: " + added.error());
    }
    return pre_tokenizer;
  });
}

// Recurses into a Sequence and appends its inner steps where the Sequence stood, so the order in
// `steps` is the order of execution. After a failure `steps` may still hold what was read before
// it; from_json() then drops the partly filled object and returns the error.
Result<void> PreTokenizer::add_steps(const Json& config, std::vector<Step>& steps) {
  const std::string type = config.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const Json& inner : config.at("pretokenizers")) {
      if (auto added = add_steps(inner, steps); !added) return added;
    }
    return {};
  }
  if (type == "Metaspace") {
    auto step = metaspace_from_json(config);
    if (!step) return std::move(step).take_error();
    steps.push_back(std::move(*step));
    return {};
  }
  if (type != "Split") return make_error("unsupported type \"" + type + "\"");
  auto pattern = TextPattern::from_json(config.at("pattern"));
  if (!pattern) return std::move(pattern).take_error();
  const std::string behavior = config.at("behavior").get<std::string>();
  Delimiter delimiter;
  if (behavior == "Removed") {
    delimiter = Delimiter::kRemoved;
  } else if (behavior == "Isolated") {
    delimiter = Delimiter::kIsolated;
  } else if (behavior == "MergedWithPrevious") {
    delimiter = Delimiter::kMergedWithPrevious;
  } else if (behavior == "MergedWithNext") {
    delimiter = Delimiter::kMergedWithNext;
  } else if (behavior == "Contiguous") {
    delimiter = Delimiter::kContiguous;
  } else {
    return make_error("unsupported Split behavior \"" + behavior + "\"");
  }
  steps.emplace_back(Split{std::move(*pattern), delimiter, config.value("invert", false)});
  return {};
}

Result<PreTokenizer::Step> PreTokenizer::metaspace_from_json(const Json& config) {
  // Older definitions name the marker "str_rep" and say "add_prefix_space" for "always".
  std::string replacement = config.contains("replacement")
                                ? config.at("replacement").get<std::string>()
                                : config.value("str_rep", std::string("\u2581"));
  PrependScheme prepend = config.value("add_prefix_space", true) ? PrependScheme::kAlways
                                                                  : PrependScheme::kNever;
  // prepend_scheme wins over add_prefix_space when both are present; with neither, the scheme
  // stays kAlways.
  if (config.contains("prepend_scheme")) {
    const std::string scheme = config.at("prepend_scheme").get<std::string>();
    if (scheme == "always") {
      prepend = PrependScheme::kAlways;
    } else if (scheme == "first") {
      prepend = PrependScheme::kFirst;
    } else if (scheme == "never") {
      prepend = PrependScheme::kNever;
    } else {
      return make_error("unsupported Metaspace prepend_scheme \"" + scheme + "\"");
    }
  }
  // Both patterns are compiled here, once per definition, so apply_step() only searches. The
  // marker has to be built before `replacement` is moved into the step below.
  auto space = TextPattern::literal(" ");
  auto marker = TextPattern::literal(replacement);
  if (!space) return std::move(space).take_error();
  if (!marker) return std::move(marker).take_error();
  return Step(Metaspace{std::move(replacement), prepend, config.value("split", true),
                        std::move(*space), std::move(*marker)});
}

void PreTokenizer::apply(TextPiece piece, std::vector<TextPiece>& words) const {
  std::vector<TextPiece> current;
  current.push_back(std::move(piece));
  std::vector<TextPiece> next;
  for (const Step& step : steps_) {
    next.clear();
    for (const TextPiece& p : current) apply_step(step, p, next);
    current.swap(next);
  }
  // Empty text is filtered out only after the last step, because a Metaspace step that prepends
  // can still turn an empty piece into a lone marker.
  for (TextPiece& word : current) {
    if (!word.text.empty()) words.push_back(std::move(word));
  }
}

void PreTokenizer::apply_step(const Step& step, const TextPiece& piece,
                              std::vector<TextPiece>& out) {
  if (const auto* s = std::get_if<Split>(&step)) {
    split(piece, s->pattern, s->behavior, s->invert, out);
    return;
  }
  // A step that is not a Split must be a Metaspace, as Step has two alternatives; with a third
  // one, std::get would throw here.
  const auto& m = std::get<Metaspace>(step);
  TextPiece marked{m.space.replace_all(piece.text, m.replacement), piece.at_text_start};
  const bool prepend = m.prepend == PrependScheme::kAlways ||
                       (m.prepend == PrependScheme::kFirst && piece.at_text_start);
  // Text that began with a space already starts with the marker after the replacement and gets no
  // second one. With the marker "_", "a b" becomes "a_b", then "_a_b", and the split below yields
  // "_a" and "_b".
  if (prepend && !marked.text.starts_with(m.replacement)) {
    marked.text.insert(0, m.replacement);
  }
  if (m.split) {
    split(marked, m.marker, Delimiter::kMergedWithNext, false, out);
  } else {
    out.push_back(std::move(marked));
  }
}

// Turns the spans into ranges according to `behavior`, then copies the ranges out. For "a--b" with
// the pattern "-": kRemoved gives a, b; kIsolated a, -, -, b; kMergedWithPrevious a-, -, b;
// kMergedWithNext a, -, -b; kContiguous a, --, b.
void PreTokenizer::split(const TextPiece& piece, const TextPattern& pattern, Delimiter behavior,
                         bool invert, std::vector<TextPiece>& out) {
  std::vector<PatternSpan> spans = pattern.spans(piece.text);
  if (invert) {
    for (PatternSpan& span : spans) span.is_match = !span.is_match;
  }
  // Each kept range, and whether it is dropped (only delimiters under kRemoved are).
  std::vector<std::pair<PatternSpan, bool>> ranges;
  ranges.reserve(spans.size());
  bool previous_match = false;
  const auto add = [&](const PatternSpan& span, bool remove) { ranges.emplace_back(span, remove); };
  switch (behavior) {
    case Delimiter::kRemoved:
    case Delimiter::kIsolated:
      for (const PatternSpan& span : spans) {
        add(span, behavior == Delimiter::kRemoved && span.is_match);
      }
      break;
    case Delimiter::kContiguous:
    case Delimiter::kMergedWithPrevious:
      for (const PatternSpan& span : spans) {
        const bool joins = behavior == Delimiter::kContiguous
                               ? span.is_match == previous_match
                               : span.is_match && !previous_match;
        // The first span can ask to join although there is nothing before it, for example a
        // leading gap under kContiguous, since previous_match starts out false; the test for empty
        // ranges makes it open a range instead.
        if (joins && !ranges.empty()) {
          ranges.back().first.end = span.end;
        } else {
          add(span, false);
        }
        previous_match = span.is_match;
      }
      break;
    case Delimiter::kMergedWithNext:
      // Walking backwards makes the following span the last range, so a delimiter can extend that
      // range's start. The ranges come out last to first and are reversed afterwards to restore
      // text order.
      for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (it->is_match && !previous_match && !ranges.empty()) {
          ranges.back().first.begin = it->begin;
        } else {
          add(*it, false);
        }
        previous_match = it->is_match;
      }
      std::reverse(ranges.begin(), ranges.end());
      break;
  }
  for (const auto& [span, remove] : ranges) {
    if (remove || span.begin == span.end) continue;
    out.push_back({piece.text.substr(span.begin, span.end - span.begin),
                   piece.at_text_start && span.begin == 0});
  }
}

}  // namespace vorn
