// The JSON type of every answer and event: keys stay in the order they are written, because
// the interface and the tests read records in their field order.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "utils/result.h"

namespace vorn {

using Json = nlohmann::ordered_json;

// A 32-bit float as the double whose shortest decimal text is the float's own shortest text
// (0.1f becomes 0.1, not 0.10000000149011612). Non-finite values pass through; the writer
// turns them into null.
double float_for_json(float value);

// Bounds on JSON that comes from outside the program (a page, a local client, a download, a
// file). The parser recurses once per level and its ordered objects look up every new member
// among the ones before it, so deep nesting ends the process and a large object costs time
// quadratic in its members; both are refused before parsing.
struct JsonLimits {
  std::size_t max_bytes = 0;
  std::size_t max_depth = 48;
  std::size_t max_members = 1024;  // per object
};

// Parses an outside JSON text within `limits`. The error is a phrase that reads after "is":
//   "not valid JSON (error at byte N)" (a NUL byte anywhere counts as an error at its place),
//   "not valid JSON (a number too large to read)",
//   "larger than N bytes", "nested deeper than N levels (at byte B)",
//   "an object of more than N members (at byte B)".
Result<Json> parse_outside_json(std::string_view text, const JsonLimits& limits);

// What kind of refusal the phrase of parse_outside_json names: a text that is no JSON (the
// "not valid JSON" phrases), or one beyond the limits (the other phrases).
enum class JsonRefusal { kNotJson, kBeyondLimits };
struct RefusedJson {
  JsonRefusal kind;
  std::string phrase;
};

// parse_outside_json with the kind of a refusal beside its phrase.
std::variant<Json, RefusedJson> read_outside_json(std::string_view text, const JsonLimits& limits);

}  // namespace vorn
