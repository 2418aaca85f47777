#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

namespace {

std::string at_byte(std::size_t offset) { return " (at byte " + std::to_string(offset + 1) + ")"; }

// One pass over the text as the parser will tokenise it (strings and their escapes skipped),
// stopping at the first level or object beyond the limits. A text that is not JSON may pass;
// the parser refuses it, no deeper than counted here.
Result<void> check_shape(std::string_view text, const JsonLimits& limits) {
  struct Level {
    bool object = false;
    std::size_t members = 0;
  };
  std::vector<Level> levels;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (levels.size() == limits.max_depth) {
          return make_error("nested deeper than " + std::to_string(limits.max_depth) + " levels" +
                            at_byte(i));
        }
        levels.push_back({c == '{', 0});
        break;
      case '}':
      case ']':
        if (!levels.empty()) levels.pop_back();
        break;
      case ':':
        if (!levels.empty() && levels.back().object &&
            ++levels.back().members > limits.max_members) {
          return make_error("an object of more than " + std::to_string(limits.max_members) +
                            " members" + at_byte(i));
        }
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

double float_for_json(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

std::variant<Json, RefusedJson> read_outside_json(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return RefusedJson{JsonRefusal::kBeyondLimits,
                       "larger than " + std::to_string(limits.max_bytes) + " bytes"};
  }
  // The parser takes a NUL byte for the end of the input and would accept what precedes it;
  // valid JSON never holds one (inside strings it must be escaped).
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return RefusedJson{JsonRefusal::kNotJson,
                       "not valid JSON (error at byte " + std::to_string(nul + 1) + ")"};
  }
  if (Result<void> shape = check_shape(text, limits); !shape) {
    return RefusedJson{JsonRefusal::kBeyondLimits, shape.error()};
  }
  // The parser's own messages quote the text they read last, which can be the whole input.
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    return RefusedJson{JsonRefusal::kNotJson,
                       "not valid JSON (error at byte " + std::to_string(error.byte) + ")"};
  } catch (const Json::exception&) {
    return RefusedJson{JsonRefusal::kNotJson, "not valid JSON (a number too large to read)"};
  }
}

Result<Json> parse_outside_json(std::string_view text, const JsonLimits& limits) {
  std::variant<Json, RefusedJson> read = read_outside_json(text, limits);
  if (RefusedJson* refused = std::get_if<RefusedJson>(&read)) {
    return make_error(std::move(refused->phrase));
  }
  return std::get<Json>(std::move(read));
}

}  // namespace vorn
