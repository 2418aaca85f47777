/*
 * Compiles a JSON description into a flat list of steps and runs them over a piece of text.
 * from_json rejects unknown types while building, with add_steps calling itself for nested
 * sequences, so apply has no errors to report. apply_step picks the code for each step, using ICU
 * for the Unicode work. The steps share the piece: each sees the text left by the one before and
 * may clear its at_text_start flag, but none sets it again.
 */
#include "ai/tokenizer/normalizers.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <type_traits>

#include "ai/tokenizer/config_reader.h"
#include "ai/tokenizer/utf8_text.h"

namespace vorn {
namespace {

// ICU normalises UTF-16, so the text is converted there and back. The status must start as
// U_ZERO_ERROR, because ICU calls do nothing when handed a failed one.
std::string unicode_normalize(const std::string& text, const icu::Normalizer2& form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized =
      form.normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;  // only on allocation failure; the text stays usable
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// ICU owns the returned instance, so it must not be deleted. The caller has to check `status`
// before using the pointer. The default branch serves kNfkd.
const icu::Normalizer2* normalizer_instance(NormalizationForm form, UErrorCode& status) {
  switch (form) {
    case NormalizationForm::kNfc:
      return icu::Normalizer2::getNFCInstance(status);
    case NormalizationForm::kNfd:
      return icu::Normalizer2::getNFDInstance(status);
    case NormalizationForm::kNfkc:
      return icu::Normalizer2::getNFKCInstance(status);
    default:
      return icu::Normalizer2::getNFKDInstance(status);
  }
}

// Full lower-case mapping of each code point on its own, locale-independent: a final sigma
// becomes σ like any other, as the definitions' reference lower-cases characters one by one.
std::string lowercase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Below 0x80 a UTF-8 byte is a whole character, so it needs no ICU call: 'A' (65) becomes 97
    // and digits or punctuation are copied.
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
      ++pos;
      continue;
    }
    const char32_t c = next_code_point(text, pos);
    // A code point above U+FFFF takes two UTF-16 units, a surrogate pair.
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    // Lower-casing can lengthen a character: U+0130 becomes i followed by U+0307. The buffer
    // therefore has more room than the source.
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
    icu::UnicodeString(lowered, U_SUCCESS(status) ? length : 0).toUTF8String(out);
  }
  return out;
}

// The left side is cut first and the right side is measured on what remains, so text made only of
// whitespace is not cut twice. For "  hi " with both sides on, begin is 2, the rest is "hi ", and
// "hi" comes back with at_text_start cleared. Stripping only the right leaves the flag alone.
std::string strip(const std::string& text, bool left, bool right, bool& at_text_start) {
  const size_t begin = left ? leading_whitespace_length(text) : 0;
  at_text_start = at_text_start && begin == 0;
  const std::string_view rest = std::string_view(text).substr(begin);
  const size_t end = right ? trailing_whitespace_start(rest) : rest.size();
  return std::string(rest.substr(0, end));
}

}  // namespace

Result<Normalizer> Normalizer::from_json(const Json& config) {
  return read_config_section("normalizer", [&]() -> Result<Normalizer> {
    Normalizer normalizer;
    if (config.is_null()) return normalizer;
    if (auto added = add_steps(config, normalizer.steps_); !added) {
      // Errors returned by add_steps carry no section name, so it is added here; JSON exceptions
      // get theirs from read_config_section.
      return make_error("normalizer: " + added.error());
    }
    return normalizer;
  });
}

// A failure can leave earlier steps in `steps`; from_json then discards the whole normaliser. A
// missing or mistyped field throws instead and is caught in from_json.
Result<void> Normalizer::add_steps(const Json& config, std::vector<Step>& steps) {
  const std::string type = config.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const Json& inner : config.at("normalizers")) {
      if (auto added = add_steps(inner, steps); !added) return added;
    }
  } else if (type == "Replace") {
    // The pattern is built once here, so a bad one fails on loading rather than on the first text.
    auto pattern = TextPattern::from_json(config.at("pattern"));
    if (!pattern) return std::move(pattern).take_error();
    steps.emplace_back(Replace{std::move(*pattern), config.at("content").get<std::string>()});
  } else if (type == "NFC") {
    steps.emplace_back(NormalizationForm::kNfc);
  } else if (type == "NFD") {
    steps.emplace_back(NormalizationForm::kNfd);
  } else if (type == "NFKC") {
    steps.emplace_back(NormalizationForm::kNfkc);
  } else if (type == "NFKD") {
    steps.emplace_back(NormalizationForm::kNfkd);
  } else if (type == "Lowercase") {
    steps.emplace_back(Lowercase{});
  } else if (type == "Prepend") {
    steps.emplace_back(Prepend{config.at("prepend").get<std::string>()});
  } else if (type == "Strip") {
    // A side that the definition does not mention is stripped.
    steps.emplace_back(
        Strip{config.value("strip_left", true), config.value("strip_right", true)});
  } else {
    return make_error("unsupported type \"" + type + "\"");
  }
  return {};
}

void Normalizer::apply(TextPiece& piece) const {
  for (const Step& step : steps_) {
    if (piece.text.empty()) break;  // no step makes text out of nothing (Prepend skips it)
    apply_step(step, piece);
  }
}

void Normalizer::apply_step(const Step& step, TextPiece& piece) {
  std::string& text = piece.text;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Replace>) {
          // Replacement text takes the place of what it replaces; only an empty one lets the
          // text begin with a later character.
          if (s.content.empty()) {
            // The spans must be read before replace_all changes the text. With the literal pattern
            // "x" and empty content, "xa" becomes "a" and loses the flag, while "ax" becomes "a"
            // and keeps it.
            const PatternSpan first = s.pattern.spans(text).front();
            piece.at_text_start = piece.at_text_start && !(first.is_match && first.begin == 0);
          }
          text = s.pattern.replace_all(text, s.content);
        } else if constexpr (std::is_same_v<S, NormalizationForm>) {
          UErrorCode status = U_ZERO_ERROR;
          const icu::Normalizer2* form = normalizer_instance(s, status);
          // When ICU cannot supply the form, the text passes through unchanged.
          if (U_SUCCESS(status)) text = unicode_normalize(text, *form);
        } else if constexpr (std::is_same_v<S, Lowercase>) {
          text = lowercase(text);
        } else if constexpr (std::is_same_v<S, Prepend>) {
          text.insert(0, s.prefix);
        } else {
          text = strip(text, s.left, s.right, piece.at_text_start);
        }
      },
      step);
}

}  // namespace vorn
