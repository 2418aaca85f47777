/*
 * Loads a tokenizer definition and encodes text with it. from_file() and from_json() both lead to
 * load_padded(), which parses the JSON, lets TokenizerLoader build the components, and turns the
 * exceptions of simdjson, Json and refused sections into error results. encode() splits the text
 * at added tokens before and after normalisation, sends the text between them through the
 * pre-tokeniser and the model, and finishes the collected ids with truncation, special tokens and
 * padding. It changes no member, working only on local buffers.
 */
#include "ai/tokenizer/tokenizer.h"

#include <simdjson.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "ai/tokenizer/utf8_text.h"

namespace vorn {

namespace {

// Far above the definitions of this model family (33 MB), and a bound on what a damaged or
// hostile download can make the loader hold: the parsed document takes a few times its size.
constexpr std::size_t kMaxDefinitionBytes = std::size_t{128} << 20;
// Real definitions nest a handful of levels; the components read nested steps recursively.
constexpr std::size_t kMaxDefinitionDepth = 48;

// A section beyond the outside-JSON limits; turned into the loader's error.
struct SectionRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Reads the parsed definition. The 33 MB files of this model family are parsed with simdjson,
// whose strings the vocabulary and merges are read from in place; the small sections are
// handed to the components as JSON values of their own.
class TokenizerLoader {
 public:
  static Result<Tokenizer> load(const simdjson::dom::element& root);

 private:
  using Element = simdjson::dom::element;

  // The member `key` of `object`, or nullopt when absent or null.
  static std::optional<Element> member(const Element& object, std::string_view key);
  static Json section(const Element& root, std::string_view key);
  static std::optional<std::string> optional_string(const Element& object, std::string_view key);
  static bool flag(const Element& object, std::string_view key);
  static Result<BpeModel> model(const Element& root);
  static std::vector<AddedToken> added_tokens(const Element& root);
};

// simdjson carries a lookup error along instead of throwing it, so an `object` that is not a JSON
// object also gives nullopt.
std::optional<simdjson::dom::element> TokenizerLoader::member(const Element& object,
                                                              std::string_view key) {
  Element value;
  if (object.get_object().at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) {
    return std::nullopt;
  }
  return value;
}

// Prints the section back to text and parses that again, which turns a simdjson element into the
// Json type the components read. An absent section becomes a null Json, which they take as "not
// configured". It returns a plain Json, so a refusal leaves as SectionRefused and is caught in
// load_padded().
Json TokenizerLoader::section(const Element& root, std::string_view key) {
  const auto value = member(root, key);
  if (!value) return Json();
  const std::string text = simdjson::minify(*value);
  Result<Json> parsed = parse_outside_json(
      text, JsonLimits{.max_bytes = kMaxDefinitionBytes, .max_depth = kMaxDefinitionDepth});
  if (!parsed) throw SectionRefused(std::string(key) + " is " + parsed.error());
  return std::move(parsed).value();
}

std::optional<std::string> TokenizerLoader::optional_string(const Element& object,
                                                            std::string_view key) {
  const auto value = member(object, key);
  if (!value) return std::nullopt;
  // value() throws simdjson_error when the member is present but not a string; only an absent or
  // null member counts as unset.
  return std::string(value->get_string().value());
}

// An absent or null flag is false, while a value that is not a boolean throws simdjson_error.
bool TokenizerLoader::flag(const Element& object, std::string_view key) {
  const auto value = member(object, key);
  return value && value->get_bool().value();
}

std::vector<AddedToken> TokenizerLoader::added_tokens(const Element& root) {
  std::vector<AddedToken> tokens;
  const auto list = member(root, "added_tokens");
  if (!list) return tokens;
  for (const Element item : list->get_array()) {
    AddedToken token;
    // "id" and "content" are mandatory: if either is missing or of the wrong type, value() throws
    // and the whole load fails. The flags below may be left out.
    token.id = static_cast<uint32_t>(item["id"].get_uint64().value());
    // Copied into a string because simdjson's strings are views into the parser, which is gone
    // once load_padded() returns.
    token.content = std::string(item["content"].get_string().value());
    token.single_word = flag(item, "single_word");
    token.lstrip = flag(item, "lstrip");
    token.rstrip = flag(item, "rstrip");
    token.normalized = flag(item, "normalized");
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Collects options, vocabulary and merges from the "model" section and hands them to
// BpeModel::create(). An absent "vocab" or "merges" just leaves its list empty here; the type
// check above them is what refuses other kinds of model.
Result<BpeModel> TokenizerLoader::model(const Element& root) {
  const auto config = member(root, "model");
  if (!config) return make_error("model: missing");
  // Old definitions leave out the type; a model with merges is a BPE model.
  const std::string type = optional_string(*config, "type").value_or(
      member(*config, "merges") ? "BPE" : "");
  if (type != "BPE") return make_error("model: unsupported type \"" + type + "\"");

  BpeOptions options;
  options.unk_token = optional_string(*config, "unk_token");
  options.continuing_subword_prefix = optional_string(*config, "continuing_subword_prefix");
  options.end_of_word_suffix = optional_string(*config, "end_of_word_suffix");
  options.fuse_unk = flag(*config, "fuse_unk");
  options.byte_fallback = flag(*config, "byte_fallback");
  options.ignore_merges = flag(*config, "ignore_merges");

  std::vector<VocabEntry> vocab;
  if (const auto entries = member(*config, "vocab")) {
    const simdjson::dom::object object = entries->get_object();
    vocab.reserve(object.size());
    for (const auto field : object) {
      // The key is a view into the parsed document. It stays valid through BpeModel::create()
      // because the parser lives in load_padded(), further up the call stack.
      vocab.push_back({field.key, static_cast<uint32_t>(field.value.get_uint64().value())});
    }
  }
  std::vector<MergePair> merges;
  if (const auto list = member(*config, "merges")) {
    const simdjson::dom::array array = list->get_array();
    merges.reserve(array.size());
    // Both forms of a merge may occur in one list, since each item is examined by itself, and the
    // pairs keep the order of the list.
    for (const Element item : array) {
      if (item.is_string()) {
        // The older form "left right": exactly one space between the two tokens.
        const std::string_view line = item.get_string().value();
        const size_t space = line.find(' ');
        // "h e" gives "h" and "e"; "he" has no space and "h e l" has two, so both are refused.
        // Every earlier item has been added by now, which makes merges.size() + 1 the number of
        // this merge, counted from 1.
        if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos) {
          return make_error("model: merge " + std::to_string(merges.size() + 1) +
                            " is not two tokens: \"" + std::string(line) + "\"");
        }
        merges.emplace_back(line.substr(0, space), line.substr(space + 1));
        continue;
      }
      const simdjson::dom::array pair = item.get_array();
      if (pair.size() != 2) {
        return make_error("model: merge " + std::to_string(merges.size() + 1) +
                          " is not two tokens");
      }
      merges.emplace_back(pair.at(0).get_string().value(), pair.at(1).get_string().value());
    }
  }
  auto model = BpeModel::create(options, vocab, merges);
  if (!model) return make_error("model: " + model.error());
  return model;
}

// Builds the components one after another and stops at the first that fails. The small sections
// come before the model, so an error in them is reported without building the vocabulary. The
// normaliser has to exist before the added tokens are sorted, as some of them are passed through
// it.
Result<Tokenizer> TokenizerLoader::load(const Element& root) {
  auto normalizer = Normalizer::from_json(section(root, "normalizer"));
  if (!normalizer) return std::move(normalizer).take_error();
  auto pre_tokenizer = PreTokenizer::from_json(section(root, "pre_tokenizer"));
  if (!pre_tokenizer) return std::move(pre_tokenizer).take_error();
  auto post_processor = PostProcessor::from_json(section(root, "post_processor"));
  if (!post_processor) return std::move(post_processor).take_error();
  auto truncation = Truncation::from_json(section(root, "truncation"));
  if (!truncation) return std::move(truncation).take_error();
  auto padding = Padding::from_json(section(root, "padding"));
  if (!padding) return std::move(padding).take_error();
  auto bpe = model(root);
  if (!bpe) return std::move(bpe).take_error();

  // Tokens marked "normalized" are searched for in normalised text, so their own text is
  // normalised the same way first.
  std::vector<AddedToken> raw;
  std::vector<std::string> raw_patterns;
  std::vector<AddedToken> normalized;
  std::vector<std::string> normalized_patterns;
  for (AddedToken& token : added_tokens(root)) {
    // Each branch adds one pattern and one token, so a pattern and its token share an index in
    // their two vectors.
    if (token.normalized) {
      // The pattern is normalised as if it stood at the start of a text. token.content itself
      // stays as the definition spells it, as the normaliser works on a copy.
      TextPiece pattern{token.content, true};
      normalizer->apply(pattern);
      normalized_patterns.push_back(std::move(pattern.text));
      normalized.push_back(std::move(token));
    } else {
      // The content is copied before the next line moves the token away.
      raw_patterns.push_back(token.content);
      raw.push_back(std::move(token));
    }
  }
  return Tokenizer(AddedTokenMatcher(std::move(raw), raw_patterns),
                   AddedTokenMatcher(std::move(normalized), normalized_patterns),
                   std::move(*normalizer), std::move(*pre_tokenizer), std::move(*bpe),
                   std::move(*truncation), std::move(*post_processor), std::move(*padding));
}

Tokenizer::Tokenizer(AddedTokenMatcher raw_tokens, AddedTokenMatcher normalized_tokens,
                     Normalizer normalizer, PreTokenizer pre_tokenizer, BpeModel model,
                     std::optional<Truncation> truncation, PostProcessor post_processor,
                     std::optional<Padding> padding)
    : raw_tokens_(std::move(raw_tokens)),
      normalized_tokens_(std::move(normalized_tokens)),
      normalizer_(std::move(normalizer)),
      pre_tokenizer_(std::move(pre_tokenizer)),
      model_(std::move(model)),
      truncation_(std::move(truncation)),
      post_processor_(std::move(post_processor)),
      padding_(std::move(padding)) {}

namespace {

// Shared by both entry points. The parser owns the document that `root` refers to, so the
// tokenizer has to be built completely while the parser is still in scope.
Result<Tokenizer> load_padded(const simdjson::padded_string& json) {
  try {
    simdjson::dom::parser parser;
    if (json.size() > kMaxDefinitionBytes) {
      return make_error("larger than " + std::to_string(kMaxDefinitionBytes) + " bytes");
    }
    // Allocating up front sets the nesting limit; otherwise parse() would allocate by itself with
    // simdjson's larger default depth.
    if (const auto error = parser.allocate(json.size(), kMaxDefinitionDepth)) {
      return make_error(std::string("cannot parse: ") + simdjson::error_message(error));
    }
    // The conversion to an element throws simdjson_error on malformed JSON or on too deep nesting,
    // which the first handler below turns into an error result.
    simdjson::dom::element root = parser.parse(json);
    if (!root.is_object()) return make_error("not a JSON object");
    return TokenizerLoader::load(root);
  } catch (const simdjson::simdjson_error& e) {
    return make_error(std::string("malformed definition: ") + e.what());
  } catch (const Json::exception& e) {
    return make_error(std::string("malformed definition: ") + e.what());
  } catch (const SectionRefused& e) {
    return make_error(std::string("malformed definition: ") + e.what());
  }
}

}  // namespace

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::error_code size_error;
  // On failure file_size() returns the largest possible value, which would pass for an oversized
  // file, hence the check of size_error. Such a path goes on to the load below, which reports why
  // it cannot be read. Checking here keeps an oversized file from being read into memory at all.
  if (std::filesystem::file_size(path, size_error) > kMaxDefinitionBytes && !size_error) {
    return make_error(path.string() + ": larger than " + std::to_string(kMaxDefinitionBytes) +
                      " bytes");
  }
  simdjson::padded_string json;
  if (const auto error = simdjson::padded_string::load(path.string()).get(json)) {
    return make_error("cannot read " + path.string() + ": " + simdjson::error_message(error));
  }
  auto tokenizer = load_padded(json);
  // Adds the path, which load_padded() does not know.
  if (!tokenizer) return make_error(path.string() + ": " + tokenizer.error());
  return tokenizer;
}

Result<Tokenizer> Tokenizer::from_json(std::string_view json) {
  // simdjson reads a little beyond the end of its input, so the text is copied into a buffer with
  // the padding it needs.
  return load_padded(simdjson::padded_string(json));
}

Result<std::vector<uint32_t>> Tokenizer::encode(std::string_view text,
                                                bool add_special_tokens) const {
  // The pattern search and the code point helpers assume valid UTF-8 and do not check it
  // themselves, so this has to come first.
  if (!is_valid_utf8(text)) return make_error("text is not valid UTF-8");
  std::vector<uint32_t> ids;
  std::vector<TextSegment> raw;
  // The piece is marked as the start of the text; the "first" scheme of Metaspace depends on that
  // mark.
  raw_tokens_.split(TextPiece{std::string(text), true}, raw);
  std::vector<TextSegment> normalized;
  std::vector<TextPiece> words;
  for (TextSegment& segment : raw) {
    if (segment.token_id) {
      // An added token's id goes straight into the result, in its place among the ids of the
      // surrounding text, and skips the normaliser and the model.
      ids.push_back(*segment.token_id);
      continue;
    }
    normalizer_.apply(segment.piece);
    normalized.clear();
    normalized_tokens_.split(segment.piece, normalized);
    for (TextSegment& part : normalized) {
      if (part.token_id) {
        ids.push_back(*part.token_id);
        continue;
      }
      // PreTokenizer::apply() appends, so words left from the previous part would be encoded
      // twice.
      words.clear();
      pre_tokenizer_.apply(std::move(part.piece), words);
      for (const TextPiece& word : words) {
        if (auto done = model_.tokenize(word.text, ids); !done) return std::move(done).take_error();
      }
    }
  }
  if (truncation_) {
    // With a max_length of 8 and 2 special tokens, the text keeps at most 6 ids and the result has
    // 8. With nothing reserved it would grow to 10.
    const size_t reserved = add_special_tokens ? post_processor_.added_count() : 0;
    if (auto cut = truncation_->apply(ids, reserved); !cut) return std::move(cut).take_error();
  }
  // Runs after the truncation, so special tokens are not cut off, and before the padding, so they
  // count towards the padded length and the pad ids lie outside them.
  if (add_special_tokens) ids = post_processor_.apply(ids);
  if (padding_) padding_->apply(ids);
  return ids;
}

}  // namespace vorn
