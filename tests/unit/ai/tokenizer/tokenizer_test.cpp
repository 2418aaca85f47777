/*
 * Tests the tokenizer against a reference implementation and against hand-written definitions. The
 * parameterized test runs the reference through node, stores its ids as JSON in a temporary file
 * and compares them text by text; it skips when the definition or the tools are absent. The other
 * tests load a fixture or build a small definition in memory, and cover truncation, padding,
 * special tokens, invalid input, use from several threads and the wording of load errors.
 */
#include "ai/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/json.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const fs::path kTestsDir = fs::path(VORN_SOURCE_DIR) / "tests";
// The fixtures are found beside this source file through __FILE__, so the source tree must still
// be in place when the tests run.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "tokenizer_fixtures";
const fs::path kOracle = kTestsDir / "tokenizer-oracle";
// This definition belongs to an installed node package and not to the fixtures, so the comparison
// checks that it exists before using it.
const fs::path kGemma =
    kOracle / "node_modules" / "@lenml" / "tokenizer-gemma3" / "models" / "tokenizer.json";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Tokenizer load(const fs::path& path) {
  auto tokenizer = Tokenizer::from_file(path);
  EXPECT_TRUE(tokenizer.ok()) << tokenizer.error();
  return std::move(tokenizer).value();
}

// A failure is recorded and an empty list returned, so the caller's own comparison still runs.
// Tests that expect an error call the tokenizer directly.
std::vector<uint32_t> encode(const Tokenizer& tokenizer, std::string_view text,
                             bool add_special_tokens = true) {
  auto ids = tokenizer.encode(text, add_special_tokens);
  EXPECT_TRUE(ids.ok()) << ids.error();
  return ids.ok() ? *ids : std::vector<uint32_t>{};
}

// Single quotes keep the shell from splitting a path at blanks or expanding signs such as the
// dollar.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The reference tokenizer's ids for every text of texts.json, or nullopt (with the reason)
// when node or the oracle package is not installed.
std::optional<Json> golden_ids(const fs::path& definition, std::string& why_not) {
  if (!fs::exists(kOracle / "node_modules" / "@anush008" / "tokenizers")) {
    why_not = "tokenizer oracle not installed (run scripts/bootstrap)";
    return std::nullopt;
  }
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    why_not = "node is not installed";
    return std::nullopt;
  }
  // The hash of the full path keeps two definitions with the same file name apart: both
  // tokenizer.json files would otherwise write to golden_tokenizer.json.
  const fs::path out = fs::path(testing::TempDir()) /
                       ("golden_" + definition.stem().string() + "_" +
                        std::to_string(std::hash<std::string>{}(definition.string())) + ".json");
  const std::string command = "node " + quoted(kOracle / "golden.js") + " " +
                              quoted(definition) + " " + quoted(kFixtures / "texts.json") +
                              " > " + quoted(out);
  // The shell creates the output file even when node fails, so the exit status and not the file's
  // existence decides whether there is something to parse.
  if (std::system(command.c_str()) != 0) {
    why_not = "oracle failed: " + command;
    return std::nullopt;
  }
  return Json::parse(read_file(out));
}

class MatchesReferenceTokenizer : public testing::TestWithParam<fs::path> {};

// The checks run from cheap to costly: first the definition, then the oracle, and the tokenizer is
// loaded when both are there. A missing tool skips the test, while differing ids fail it.
TEST_P(MatchesReferenceTokenizer, on_every_text) {
  const fs::path definition = GetParam();
  if (!fs::exists(definition)) GTEST_SKIP() << definition << " is not installed";
  std::string why_not;
  const auto golden = golden_ids(definition, why_not);
  if (!golden) GTEST_SKIP() << why_not;
  const Tokenizer tokenizer = load(definition);
  const Json texts = Json::parse(read_file(kFixtures / "texts.json"));
  // Ids and texts are paired by index, so the two lists must be equally long before the loop reads
  // both.
  ASSERT_EQ(texts.size(), golden->size());
  int mismatches = 0;
  // The loop ends after ten mismatches, which bounds the output when a definition is wrong
  // throughout.
  for (size_t i = 0; i < texts.size() && mismatches < 10; ++i) {
    const std::string text = texts[i].get<std::string>();
    const auto expected = (*golden)[i].get<std::vector<uint32_t>>();
    const auto actual = encode(tokenizer, text);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "text " << i << ": " << Json(text).dump() << "\n  expected "
                    << Json(expected).dump() << "\n  actual   " << Json(actual).dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Definitions, MatchesReferenceTokenizer,
                         testing::Values(kFixtures / "siglip2_like.json",
                                         kFixtures / "metaspace.json",
                                         kFixtures / "regex_split.json", kGemma),
                         [](const auto& info) {
                           // The name comes from the file stem, as in siglip2_like. The Gemma
                           // definition is called tokenizer.json, which would say nothing in a
                           // report, so it is renamed.
                           std::string name = info.param.stem().string();
                           if (info.param == kGemma) name = "gemma3";
                           return name;
                         });

TEST(Tokenizer, keeps_room_for_the_end_token_and_pads_to_64) {
  const Tokenizer tokenizer = load(kFixtures / "siglip2_like.json");
  std::string long_text;
  // A hundred words are more than the 64 ids allow, so the encoder has to cut the text.
  for (int i = 0; i < 100; ++i) long_text += "photo ";
  const auto ids = encode(tokenizer, long_text);
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.back(), 1u);  // <eos> survives truncation

  const auto short_ids = encode(tokenizer, "photo");
  ASSERT_EQ(short_ids.size(), 64u);
  // The first id 1 marks the end of the text, and whatever follows must be padding with id 0. The
  // assertion on the iterator comes first because eos + 1 would be invalid if nothing was found.
  const auto eos = std::find(short_ids.begin(), short_ids.end(), 1u);
  ASSERT_NE(eos, short_ids.end());
  EXPECT_TRUE(std::all_of(eos + 1, short_ids.end(), [](uint32_t id) { return id == 0; }));
}

TEST(Tokenizer, adds_no_template_tokens_without_special_tokens) {
  const Tokenizer tokenizer = load(kFixtures / "metaspace.json");
  const auto with = encode(tokenizer, "hello world", true);
  const auto without = encode(tokenizer, "hello world", false);
  ASSERT_FALSE(with.empty());
  // Id 1 must be present in the first list, or its absence from the second would prove nothing
  // about the flag.
  EXPECT_NE(std::find(with.begin(), with.end(), 1u), with.end());
  EXPECT_EQ(std::find(without.begin(), without.end(), 1u), without.end());
}

TEST(Tokenizer, rejects_text_that_is_not_utf8) {
  const Tokenizer tokenizer = load(kFixtures / "siglip2_like.json");
  // The byte 0xff cannot occur in valid UTF-8. The call bypasses the encode helper, which would
  // record the expected error as a test failure.
  const auto ids = tokenizer.encode("bad \xff byte", true);
  ASSERT_FALSE(ids.ok());
  EXPECT_EQ(ids.error(), "text is not valid UTF-8");
}

TEST(Tokenizer, gives_the_same_ids_from_many_threads) {
  const Tokenizer tokenizer = load(kFixtures / "regex_split.json");
  const std::string text = "A photo of a cat, 2024 Ⅻ 日本の写真 <|user|> hello";
  // The expected ids are taken before a thread starts, so the concurrent calls are measured
  // against a result from undisturbed use.
  const auto expected = encode(tokenizer, text);
  std::vector<std::thread> threads;
  // Each thread adds to its own element and the vector is not resized meanwhile, so the counters
  // need no lock. They are read after all threads have been joined.
  std::vector<int> same(4, 0);
  for (size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto ids = tokenizer.encode(text, true);
        // A match adds 1, so a thread with no failed or differing call ends at 200.
        same[t] += ids.ok() && *ids == expected;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int count : same) EXPECT_EQ(count, 200);
}

// A minimal valid definition with one section replaced, for the load errors below.
std::string definition_with(const std::string& key, const Json& value) {
  Json definition = {
      {"added_tokens", Json::array()},
      {"normalizer", nullptr},
      {"pre_tokenizer", nullptr},
      {"post_processor", nullptr},
      {"model",
       {{"type", "BPE"}, {"vocab", {{"a", 0}, {"b", 1}, {"ab", 2}}}, {"merges", {"a b"}}}}};
  // A key that the base lacks, such as "padding", is added; one that it has is replaced as a
  // whole.
  definition[key] = value;
  return definition.dump();
}

// Normalizer sequences, each holding the next: `levels` of them.
Json nested_sequence(int levels) {
  Json step = {{"type", "Lowercase"}};
  // Wraps from the inside out: two levels give a Sequence holding a Sequence holding Lowercase.
  // Zero levels give the bare Lowercase step.
  for (int i = 0; i < levels; ++i) step = {{"type", "Sequence"}, {"normalizers", {step}}};
  return step;
}

Json many_special_tokens(int count) {
  Json tokens = Json::object();
  for (int i = 0; i < count; ++i) {
    // The index makes the keys distinct (<t0>, <t1> and so on), so the object has exactly count
    // members.
    tokens["<t" + std::to_string(i) + ">"] = {{"id", "<t" + std::to_string(i) + ">"}, {"ids", {i}}};
  }
  return tokens;
}

TEST(Tokenizer, names_what_is_wrong_with_a_definition) {
  // "c" is not in the vocabulary. Merges are counted from 1 in the message, so this first one is
  // reported as merge 1.
  const Json bpe_with_bad_merge = {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a c"}}};
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{not json", "malformed definition"},
      {definition_with("model", {{"type", "WordPiece"}, {"vocab", Json::object()}}),
       "model: unsupported type \"WordPiece\""},
      {definition_with("model", bpe_with_bad_merge),
       "model: merge 1 names a token missing from the vocabulary: \"c\""},
      {definition_with("model", {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a a a"}}}),
       "model: merge 1 is not two tokens"},
      {definition_with("normalizer", {{"type", "Precompiled"}}),
       "normalizer: unsupported type \"Precompiled\""},
      {definition_with(
           "normalizer",
           {{"type", "Replace"}, {"pattern", {{"Regex", "(unclosed"}}}, {"content", ""}}),
       "normalizer: invalid regex \"(unclosed\""},
      {definition_with("pre_tokenizer", {{"type", "ByteLevel"}}),
       "pre_tokenizer: unsupported type \"ByteLevel\""},
      {definition_with(
           "pre_tokenizer",
           {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "Sideways"}}),
       "pre_tokenizer: unsupported Split behavior \"Sideways\""},
      {definition_with("post_processor",
                       {{"type", "TemplateProcessing"},
                        {"single", {{{"SpecialToken", {{"id", "<eos>"}, {"type_id", 0}}}}}},
                        {"special_tokens", Json::object()}}),
       "post_processor: template names undefined special token \"<eos>\""},
      {definition_with("padding", {{"strategy", "Sometimes"}}),
       "padding: unsupported strategy \"Sometimes\""},
      // A hostile download: nesting beyond 48 levels, a section object beyond 1024 members.
      {definition_with("normalizer", nested_sequence(60)), "malformed definition"},
      {definition_with("post_processor", {{"type", "TemplateProcessing"},
                                          {"single", Json::array()},
                                          {"special_tokens", many_special_tokens(2000)}}),
       "malformed definition: post_processor is an object of more than 1024 members"},
  };
  for (const auto& c : cases) {
    auto tokenizer = Tokenizer::from_json(c.json);
    ASSERT_FALSE(tokenizer.ok()) << c.json;
    // Finding the text at position 0 makes this a prefix check. Details that follow, such as what
    // the JSON parser says after "malformed definition", may vary.
    EXPECT_EQ(tokenizer.error().rfind(c.error, 0), 0u) << tokenizer.error();
  }
}

TEST(Tokenizer, names_the_file_it_cannot_read) {
  auto tokenizer = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(tokenizer.ok());
  EXPECT_NE(tokenizer.error().find("/nonexistent/tokenizer.json"), std::string::npos);
}

TEST(Tokenizer, drops_unknown_characters_without_an_unknown_token) {
  const auto tokenizer = Tokenizer::from_json(definition_with(
      "model", {{"type", "BPE"}, {"vocab", {{"a", 0}, {"b", 1}, {"ab", 2}}}, {"merges", {"a b"}}}));
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error();
  // Neither "z" has a vocabulary entry or an unknown token to fall back on, so both vanish; "a"
  // and "b" then merge into "ab", which is id 2.
  EXPECT_EQ(encode(*tokenizer, "zabz"), (std::vector<uint32_t>{2}));
}

}  // namespace
}  // namespace vorn
