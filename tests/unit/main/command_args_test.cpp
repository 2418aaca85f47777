/*
 * Checks the way a call's JSON text becomes typed arguments. parse_call_body turns the body into
 * JSON under size, depth and width limits, read_argument reads one key by its kind, and
 * bind_arguments does so for a command's whole argument table, whose values are then fetched by
 * key and type. Most checks are table rows run in a loop. Error texts are compared in full, so a
 * change of wording in any of these messages must be made here too.
 */
#include "main/command_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "main/dispatcher.h"

namespace vorn {
namespace {

// Head of every error expected from read_argument in this file. The tests pass the key `value` and
// the command `probe`, so a table row holds only the reason that follows, and these two names must
// stay equal to the ones passed.
constexpr std::string_view kFrame = "invalid argument `value` of command `probe`: ";
// One phrase covers 5.0, 1e3 and 18446744073709551616, because the JSON parser keeps all three as
// floating point and their spelling is gone by the time the argument is read.
constexpr std::string_view kNotInteger = "a number with a fraction, an exponent or beyond 64 bits";

struct ReaderCase {
  ArgKind kind;
  std::string args;   // the call's arguments as JSON text
  ArgValue expected;  // when `reason` is empty
  // The default lets accepted rows leave the reason out, and its emptiness is what selects the
  // success branch of the test. In a refused row `expected` is only filler and is not compared.
  std::string reason = {};
};

using I = std::vector<int64_t>;
using S = std::vector<std::string>;
// Serves two purposes: the real result of an optional argument that is absent or null, and the
// placeholder in rows that expect an error.
const ArgValue kNone{};

// Turns a value into text so that a failed comparison prints something readable. The text alone
// does not identify the type: an empty integer list and an empty string list both give "[]", which
// is why the test compares the variant index as well.
std::string describe_value(const ArgValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The test has to be `if constexpr`: the branches not taken are then not instantiated, so
        // `v.folder_id` need only compile for DupScope.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<none>";
        } else if constexpr (std::is_same_v<T, DupScope>) {
          return "scope(" + std::to_string(v.folder_id) + ", " + v.path + ")";
        } else {
          // The dump keeps some types apart: the text "5" comes out with its quotes while the
          // integer 5 has none, and the float 1.0 prints as "1.0" rather than "1".
          return Json(v).dump();
        }
      },
      value);
}

// Rows sit at the edges of each kind. For integers, 9223372036854775807 is the last one accepted.
// One more still fits the parser's unsigned type, so its reason can speak of the signed range;
// 18446744073709551616 fits neither integer type, becomes a float and gets the general phrase.
// Element numbers in the reasons count from 0.
std::vector<ReaderCase> reader_cases() {
  // Copied into a std::string because a string literal cannot be joined to a string_view with `+`.
  const std::string not_integer(kNotInteger);
  // The scope array rows near the end fix an order of checks: the elements present are read first
  // and the count is judged last. So ["3"] is refused for its element 0 and [3, 4, 5] for its
  // element 1, while [3] and [3, "/p", 5] have good elements and are refused for holding 1 and 3
  // of them.
  return {
      // Integer: JSON integers of the signed range only.
      {ArgKind::kInteger, R"({"value": 5})", int64_t{5}},
      {ArgKind::kInteger, R"({"value": -7})", int64_t{-7}},
      {ArgKind::kInteger, R"({"value": 9223372036854775807})", std::numeric_limits<int64_t>::max()},
      {ArgKind::kInteger, R"({"value": -9223372036854775808})",
       std::numeric_limits<int64_t>::min()},
      {ArgKind::kInteger, R"({"value": 5.0})", kNone, "expected an integer, found " + not_integer},
      {ArgKind::kInteger, R"({"value": 1e3})", kNone, "expected an integer, found " + not_integer},
      {ArgKind::kInteger, R"({"value": 9223372036854775808})", kNone,
       "expected an integer, found an integer beyond the signed 64-bit range"},
      {ArgKind::kInteger, R"({"value": 18446744073709551616})", kNone,
       "expected an integer, found " + not_integer},
      {ArgKind::kInteger, R"({"value": "5"})", kNone, "expected an integer, found a string"},
      {ArgKind::kInteger, R"({"value": true})", kNone, "expected an integer, found a boolean"},
      {ArgKind::kInteger, R"({"value": null})", kNone, "expected an integer, found null"},
      {ArgKind::kInteger, R"({})", kNone, "the key is missing"},
      {ArgKind::kInteger, R"({"Value": 5})", kNone, "the key is missing"},
      {ArgKind::kInteger, R"([5])", kNone, "the key is missing"},
      {ArgKind::kInteger, R"({"value": 1, "other": "ignored"})", int64_t{1}},
      // Number: integers become floats.
      {ArgKind::kNumber, R"({"value": 1})", 1.0},
      {ArgKind::kNumber, R"({"value": 0.25})", 0.25},
      {ArgKind::kNumber, R"({"value": 1e3})", 1000.0},
      {ArgKind::kNumber, R"({"value": "1"})", kNone, "expected a number, found a string"},
      {ArgKind::kNumber, R"({"value": null})", kNone, "expected a number, found null"},
      // Truth value: numbers are refused.
      {ArgKind::kBool, R"({"value": true})", true},
      {ArgKind::kBool, R"({"value": false})", false},
      {ArgKind::kBool, R"({"value": 1})", kNone, "expected true or false, found an integer"},
      {ArgKind::kBool, R"({"value": "true"})", kNone, "expected true or false, found a string"},
      // Text.
      {ArgKind::kText, R"({"value": ""})", std::string()},
      {ArgKind::kText, R"({"value": "a\nb"})", std::string("a\nb")},
      {ArgKind::kText, R"({"value": 5})", kNone, "expected a string, found an integer"},
      {ArgKind::kText, R"({"value": ["a"]})", kNone, "expected a string, found an array"},
      // Integer list: the first bad element refuses the whole list.
      {ArgKind::kIntegerList, R"({"value": []})", I{}},
      {ArgKind::kIntegerList, R"({"value": [3, 1, 3]})", I{3, 1, 3}},
      {ArgKind::kIntegerList, R"({"value": [1, 2.5, "x"]})", kNone,
       "expected an array of integers, element 1 is " + not_integer},
      {ArgKind::kIntegerList, R"({"value": [1, 9223372036854775808]})", kNone,
       "expected an array of integers, element 1 is an integer beyond the signed 64-bit range"},
      {ArgKind::kIntegerList, R"({"value": {"0": 1}})", kNone,
       "expected an array of integers, found an object"},
      {ArgKind::kIntegerList, R"({"value": null})", kNone,
       "expected an array of integers, found null"},
      // Text list.
      {ArgKind::kTextList, R"({"value": []})", S{}},
      {ArgKind::kTextList, R"({"value": ["a", ""]})", S{"a", ""}},
      {ArgKind::kTextList, R"({"value": ["a", 1]})", kNone,
       "expected an array of strings, element 1 is an integer"},
      {ArgKind::kTextList, R"({"value": "a"})", kNone,
       "expected an array of strings, found a string"},
      // Optional integer: absent and null give no value.
      {ArgKind::kOptionalInteger, R"({})", kNone},
      {ArgKind::kOptionalInteger, R"({"value": null})", kNone},
      {ArgKind::kOptionalInteger, R"([3])", kNone},
      {ArgKind::kOptionalInteger, R"({"value": 3})", int64_t{3}},
      {ArgKind::kOptionalInteger, R"({"value": 3.0})", kNone,
       "expected an integer, found " + not_integer},
      {ArgKind::kOptionalInteger, R"({"value": "3"})", kNone,
       "expected an integer, found a string"},
      // Optional unsigned (the "limit" of get_logs): the whole unsigned range, no negatives.
      {ArgKind::kOptionalUnsigned, R"({})", kNone},
      {ArgKind::kOptionalUnsigned, R"({"value": null})", kNone},
      {ArgKind::kOptionalUnsigned, R"({"value": 0})", uint64_t{0}},
      {ArgKind::kOptionalUnsigned, R"({"value": 5000})", uint64_t{5000}},
      {ArgKind::kOptionalUnsigned, R"({"value": 18446744073709551615})",
       std::numeric_limits<uint64_t>::max()},
      {ArgKind::kOptionalUnsigned, R"({"value": -1})", kNone,
       "expected a non-negative integer, found a negative integer"},
      {ArgKind::kOptionalUnsigned, R"({"value": 1.5})", kNone,
       "expected a non-negative integer, found " + not_integer},
      {ArgKind::kOptionalUnsigned, R"({"value": "5"})", kNone,
       "expected a non-negative integer, found a string"},
      // Optional integer list: absence differs from the empty list.
      {ArgKind::kOptionalIntegerList, R"({})", kNone},
      {ArgKind::kOptionalIntegerList, R"({"value": null})", kNone},
      {ArgKind::kOptionalIntegerList, R"({"value": []})", I{}},
      {ArgKind::kOptionalIntegerList, R"({"value": [4]})", I{4}},
      {ArgKind::kOptionalIntegerList, R"({"value": [4, "x"]})", kNone,
       "expected an array of integers, element 1 is a string"},
      // Optional DupScope: the snake_case object and the two-element array read the same.
      {ArgKind::kOptionalDupScope, R"({})", kNone},
      {ArgKind::kOptionalDupScope, R"({"value": null})", kNone},
      {ArgKind::kOptionalDupScope, R"({"value": {"folder_id": 3, "path": "/p/a"}})",
       DupScope{3, "/p/a"}},
      {ArgKind::kOptionalDupScope, R"({"value": {"path": "/p/a", "x": 1, "folder_id": 3}})",
       DupScope{3, "/p/a"}},
      {ArgKind::kOptionalDupScope, R"({"value": [3, "/p/a"]})", DupScope{3, "/p/a"}},
      {ArgKind::kOptionalDupScope, R"({"value": {"folderId": 3, "path": "/p/a"}})", kNone,
       "the scope has no member `folder_id`"},
      {ArgKind::kOptionalDupScope, R"({"value": {"folder_id": 3}})", kNone,
       "the scope has no member `path`"},
      {ArgKind::kOptionalDupScope, R"({"value": {"folder_id": null, "path": "/p"}})", kNone,
       "scope member `folder_id`: expected an integer, found null"},
      {ArgKind::kOptionalDupScope, R"({"value": {"folder_id": 3.0, "path": "/p"}})", kNone,
       "scope member `folder_id`: expected an integer, found " + not_integer},
      {ArgKind::kOptionalDupScope, R"({"value": {"folder_id": 3, "path": 7}})", kNone,
       "scope member `path`: expected a string, found an integer"},
      {ArgKind::kOptionalDupScope, R"({"value": []})", kNone,
       "expected a [folder_id, path] array of 2 elements, found 0"},
      {ArgKind::kOptionalDupScope, R"({"value": [3]})", kNone,
       "expected a [folder_id, path] array of 2 elements, found 1"},
      {ArgKind::kOptionalDupScope, R"({"value": ["3"]})", kNone,
       "scope element 0 (folder_id): expected an integer, found a string"},
      {ArgKind::kOptionalDupScope, R"({"value": [3, 4, 5]})", kNone,
       "scope element 1 (path): expected a string, found an integer"},
      {ArgKind::kOptionalDupScope, R"({"value": [3, "/p", 5]})", kNone,
       "expected a [folder_id, path] array of 2 elements, found 3"},
      {ArgKind::kOptionalDupScope, R"({"value": "/p"})", kNone,
       R"(expected a scope object {"folder_id", "path"} or a [folder_id, path] array, found a string)"},
  };
}

TEST(ReadArgument, reads_each_kind_by_its_rules_and_names_key_command_and_reason) {
  for (const ReaderCase& c : reader_cases()) {
    // Several kinds share the same arguments, such as {"value": null}, so the trace needs the kind
    // too. It appears as the enumerator's number.
    SCOPED_TRACE(c.args + " as kind " + std::to_string(static_cast<int>(c.kind)));
    Result<ArgValue> read = read_argument(Json::parse(c.args), "probe", {"value", c.kind});
    if (c.reason.empty()) {
      // An ASSERT leaves the whole test, so rows after a wrong outcome do not run. It must stop
      // here because the next lines dereference the result.
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(describe_value(*read), describe_value(c.expected));
      // Catches a value of the wrong type that prints the same, such as a signed 0 where the
      // optional unsigned kind must give an unsigned one.
      EXPECT_EQ(read->index(), c.expected.index());
    } else {
      // The streamed text is evaluated only if the assertion fails, which means the read succeeded
      // and there is a value to dereference.
      ASSERT_FALSE(read.ok()) << describe_value(*read);
      EXPECT_EQ(read.error(), std::string(kFrame) + c.reason);
    }
  }
}

// The value is 1048576 characters long. Comparing the whole message proves that it names only the
// type found and carries no part of the text.
TEST(ReadArgument, never_quotes_a_huge_value_in_its_error) {
  const Json args = {{"value", std::string(1 << 20, 'x')}};
  Result<ArgValue> read = read_argument(args, "probe", {"value", ArgKind::kInteger});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), std::string(kFrame) + "expected an integer, found a string");
}

// Both arguments of the first call are bad and `rating` stands first in the body, yet the error
// names `fileIds`: the order of the command's table decides, and one error is reported rather than
// a list.
TEST(BindArguments, names_the_first_bad_argument_in_table_order) {
  // Uses the table the dispatcher itself works with, so the test follows the real declaration. The
  // name must be a registered command, since the result is dereferenced directly.
  const auto& specs = find_command("set_rating_files")->args;
  Result<BoundArgs> both_bad = bind_arguments(
      Json::parse(R"({"rating": "x", "fileIds": [1, 2.5]})"), "set_rating_files", specs);
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(both_bad.error(),
            "invalid argument `fileIds` of command `set_rating_files`: expected an array of "
            "integers, element 1 is " +
                std::string(kNotInteger));

  // Binding keeps the repeated 7 and its position, and it ignores `x`, which the table does not
  // declare.
  Result<BoundArgs> good = bind_arguments(
      Json::parse(R"({"fileIds": [7, 7], "rating": 9, "x": {}})"), "set_rating_files", specs);
  ASSERT_TRUE(good.ok()) << good.error();
  // The extra parentheses keep the macro from taking the comma inside the braces as a separator
  // between its arguments.
  EXPECT_EQ(good->integers("fileIds"), (I{7, 7}));
  EXPECT_EQ(good->integer("rating"), 9);
}

// Bad input from a caller comes back as an error result, but a handler that asks for something its
// own table does not offer is a programming mistake and throws.
TEST(BindArguments, reading_an_undeclared_key_or_the_wrong_kind_is_a_logic_error) {
  Result<BoundArgs> bound = bind_arguments(Json::parse(R"({"fileId": 1})"), "get_file_tags",
                                           find_command("get_file_tags")->args);
  ASSERT_TRUE(bound.ok());
  // Differs from the bound key by one letter. The cast to void marks the unused result as
  // intended.
  EXPECT_THROW((void)bound->integer("fileIds"), std::logic_error);
  // The key exists here, but it was bound from the number 1, so asking for text has to throw
  // instead of converting.
  EXPECT_THROW((void)bound->text("fileId"), std::logic_error);
}

TEST(ParseCallBody, empty_is_the_empty_object_and_bad_json_names_the_byte) {
  struct BodyCase {
    std::string body;
    std::string expected;  // dumped JSON, or the error text
  };
  const std::string frame = "invalid arguments of command `get_photos`: the body is not valid JSON";
  // `frame` above covers text the parser rejects; this shorter head covers bodies refused for
  // their size, depth or width.
  const std::string refused = "invalid arguments of command `get_photos`: the body is ";
  std::string wide_object = "{";
  // The 2000 keys repeat the digits 0 to 9, so a parsed object would hold just ten. The limit
  // therefore has to count members as written, repeated keys included.
  for (int i = 0; i < 2000; ++i)
    wide_object += (i ? ",\"" : "\"") + std::to_string(i % 10) + "\":0";
  // With the brace as byte 1, the first member takes bytes 2 to 6 and each later one six bytes,
  // comma included. Member 1025 starts at 7 + 6 * 1023 = 6145, and its colon is the byte 6149 that
  // the error names.
  wide_object += "}";
  // Byte positions count from 1, and input that ends too early is reported one past its end: a
  // quote and 1048576 letters give 1048578. The row with a NUL passes its length, 9, because the
  // constructor would otherwise stop at that byte. For depth, the object is level 1, so 47 arrays
  // inside it reach the permitted 48, and the 48th bracket, at byte 5 + 48 = 53, is one too many.
  const std::vector<BodyCase> cases = {
      {"", "{}"},
      {"[1,2]", "[1,2]"},
      {" {\"folderId\": 3} ", "{\"folderId\":3}"},
      {"{", frame + " (error at byte 2)"},
      {"folderId=3", frame + " (error at byte 2)"},
      {"{} {}", frame + " (error at byte 4)"},
      {"{\"a\": \"\xff\"}", frame + " (error at byte 8)"},
      {"\"" + std::string(1 << 20, 'x'), frame + " (error at byte 1048578)"},
      {"{\"a\": 1e400}", frame + " (a number too large to read)"},
      {"[" + std::string(1 << 20, '7') + "]", frame + " (a number too large to read)"},
      {std::string("{\"a\":1}\0{", 9), frame + " (error at byte 8)"},
      // Beyond the limits of outside JSON: refused before the parser recurses or slows down.
      {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":1}",
       refused + "nested deeper than 48 levels (at byte 53)"},
      {"{\"a\":" + std::string(47, '[') + std::string(47, ']') + "}",
       "{\"a\":" + std::string(47, '[') + std::string(47, ']') + "}"},
      {wide_object, refused + "an object of more than 1024 members (at byte 6149)"},
      {std::string(kMaxCallBodyBytes + 1, ' '), refused + "larger than 16777216 bytes"},
  };
  for (const BodyCase& c : cases) {
    // Cut to 40 bytes because the largest body exceeds 16 million.
    SCOPED_TRACE(c.body.substr(0, 40));
    Result<Json> parsed = parse_call_body(c.body, "get_photos");
    // One comparison serves both outcomes. The dump drops optional spaces, which is why the padded
    // folderId row expects a compact text.
    EXPECT_EQ(parsed.ok() ? parsed->dump() : parsed.error(), c.expected);
  }
}

}  // namespace
}  // namespace vorn
