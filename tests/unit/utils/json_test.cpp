/*
 * Checks that JSON from outside is refused with an exact message once it passes a limit on bytes,
 * nesting or members per object, and is otherwise read unchanged. Small tables compare the parsed
 * text or the error, then the kind of refusal. The last test feeds large texts through a run that
 * measures memory and processor time.
 */
#include "utils/json.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "bounded_run.h"

namespace vorn {
namespace {

// Nests empty arrays: nested(3) gives "[[[]]]", three levels in six bytes.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Each key is distinct, so the members cannot collapse into one: object_of(2) gives
// {"k0":0,"k1":0}.
std::string object_of(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

TEST(ParseOutsideJson, refuses_what_passes_the_limits_and_reads_what_keeps_within) {
  const JsonLimits limits{.max_bytes = 64 << 10, .max_depth = 4, .max_members = 3};
  struct Case {
    // A std::string with a given length can carry a zero byte in its middle, where a plain C
    // string would end.
    std::string text;
    std::string expected;  // dumped JSON, or the error text
  };
  // Byte positions count from 1. In object_of(4) the fourth member is noticed at its colon: "{" is
  // byte 1, three members with their commas fill bytes 2 to 22, the key "k3" takes 23 to 26, and
  // the colon is byte 27.
  const std::vector<Case> cases = {
      {nested(4), "[[[[]]]]"},
      {nested(5), "nested deeper than 4 levels (at byte 5)"},
      {"{\"a\":{\"b\":[[{}]]}}", "nested deeper than 4 levels (at byte 13)"},
      // Brackets and quotes inside strings are text, escaped quotes included.
      {"[\"[[[[[{{{{\"]", "[\"[[[[[{{{{\"]"},
      {"[\"\\\"[[[[[\"]", "[\"\\\"[[[[[\"]"},
      {object_of(3), "{\"k0\":0,\"k1\":0,\"k2\":0}"},
      {object_of(4), "an object of more than 3 members (at byte 27)"},
      // Members count per object, not over the document.
      {"[{\"a\":1,\"b\":2,\"c\":3},{\"a\":1,\"b\":2,\"c\":3}]",
       "[{\"a\":1,\"b\":2,\"c\":3},{\"a\":1,\"b\":2,\"c\":3}]"},
      {"{\"a\":\"x:y:z:w\"}", "{\"a\":\"x:y:z:w\"}"},
      {std::string(64 << 10, ' ') + "1", "larger than 65536 bytes"},
      {std::string("[1]\0[", 5), "not valid JSON (error at byte 4)"},
      {"[1,", "not valid JSON (error at byte 4)"},
      {"[1e400]", "not valid JSON (a number too large to read)"},
      // Unbalanced closers do not hide a level from the count.
      {"]]]]]" + nested(5), "nested deeper than 4 levels (at byte 10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Result<Json> parsed = parse_outside_json(c.text, limits);
    EXPECT_EQ(parsed ? parsed->dump() : parsed.error(), c.expected);
  }
}

TEST(ParseOutsideJson, a_refusal_says_whether_the_text_is_no_json_or_beyond_the_limits) {
  // The limits are small so that each row passes just one of them: the object with two members has
  // 13 bytes, within the 16 allowed, and is refused for its members alone.
  const JsonLimits limits{.max_bytes = 16, .max_depth = 2, .max_members = 1};
  struct Case {
    std::string text;
    JsonRefusal kind;
  };
  const std::vector<Case> cases = {
      {"[1,", JsonRefusal::kNotJson},
      {std::string("[1]\0", 4), JsonRefusal::kNotJson},
      {"[1e400]", JsonRefusal::kNotJson},
      {std::string(17, ' '), JsonRefusal::kBeyondLimits},
      {nested(3), JsonRefusal::kBeyondLimits},
      {"{\"a\":1,\"b\":2}", JsonRefusal::kBeyondLimits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::variant<Json, RefusedJson> read = read_outside_json(c.text, limits);
    const auto* refused = std::get_if<RefusedJson>(&read);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->kind, c.kind) << refused->phrase;
    // Both entry points must word the same refusal alike.
    EXPECT_EQ(refused->phrase, parse_outside_json(c.text, limits).error());
  }
}

// Each under 1 MB; unbounded, the first ended the process (the parser recurses per level) and
// the second took seconds (the ordered object looks up each key among those before it).
TEST(ParseOutsideJson, hostile_texts_end_in_a_clear_error_within_the_bound) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"{\"a\":" + nested(100000) + ",\"b\":1}", "nested deeper than 48 levels"},
      {object_of(90000), "an object of more than 1024 members"},
      {std::string(900000, '{'), "nested deeper than 48 levels"},
  };
  for (const Case& c : cases) {
    // Keeps the text under the byte limit given below, so that the refusal comes from the depth or
    // member count and not from the size.
    ASSERT_LT(c.text.size(), 1u << 20);
    const test::BoundedRun run = test::run_bounded([&] {
      Result<Json> parsed = parse_outside_json(c.text, JsonLimits{.max_bytes = 1 << 20});
      return parsed ? std::string("parsed") : parsed.error();
    });
    SCOPED_TRACE(c.error_start);
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(run.output.starts_with(c.error_start)) << run.output;
    EXPECT_LT(run.peak_mib, test::kMaxPeakMiB);
    EXPECT_LT(run.cpu_seconds, test::max_cpu_seconds());
  }
}

}  // namespace
}  // namespace vorn
