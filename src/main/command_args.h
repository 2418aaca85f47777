// Reading a command's arguments out of the call's JSON: one reader per argument kind, the
// scope record of "find_duplicates", and the texts of argument errors.
//
// Only a JSON object is searched for keys, byte for byte; arguments of any other JSON type
// read as if every key were absent, and members nobody asks for are ignored. An argument
// error reads "invalid argument `KEY` of command `NAME`: REASON" and never quotes the value
// that was sent, so a huge or binary value gives a short text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "library/dup_scope.h"
#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

enum class ArgKind {
  kInteger,              // a JSON integer in the signed 64-bit range, no fraction or exponent
  kNumber,               // any JSON number, as a double
  kBool,                 // true or false
  kText,                 // a JSON string
  kIntegerList,          // an array of kInteger values
  kTextList,             // an array of strings
  kOptionalInteger,      // kInteger; absent or null give no value
  kOptionalUnsigned,     // an integer from 0 to 2^64-1; absent or null give no value
  kOptionalIntegerList,  // kIntegerList; absent or null give no value
  kOptionalDupScope,     // a DupScope object or [folder_id, path]; absent or null give no value
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One bound argument; std::monostate is an optional argument that was absent or null, which
// is distinct from every value (an empty list included).
using ArgValue = std::variant<std::monostate, int64_t, double, bool, std::string,
                              std::vector<int64_t>, std::vector<std::string>, uint64_t, DupScope>;

// The arguments of one call, bound in the command's declared order.
//
// The getters are the bodies' view. Asking for a key the command does not declare, or with the
// getter of another kind, is a programming error: it throws std::logic_error, which the
// dispatcher answers as an internal error of that command.
class BoundArgs {
 public:
  int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;
  bool truth(std::string_view key) const;
  const std::string& text(std::string_view key) const;
  const std::vector<int64_t>& integers(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  std::optional<int64_t> optional_integer(std::string_view key) const;
  std::optional<uint64_t> optional_unsigned(std::string_view key) const;
  std::optional<std::vector<int64_t>> optional_integers(std::string_view key) const;
  std::optional<DupScope> optional_scope(std::string_view key) const;

  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

 private:
  template <class T>
  const T& get(std::string_view key) const;
  template <class T>
  std::optional<T> get_optional(std::string_view key) const;

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads the argument `spec` of `command` from `args`.
Result<ArgValue> read_argument(const Json& args, std::string_view command, const ArgSpec& spec);

// Reads every argument in order; the first one that fails ends the binding with its error, so
// when several are bad the text names the first. `specs` keys must outlive the result.
Result<BoundArgs> bind_arguments(const Json& args, std::string_view command,
                                 const std::vector<ArgSpec>& specs);

// The largest call body read: a list of a million photo ids and more.
inline constexpr std::size_t kMaxCallBodyBytes = std::size_t{16} << 20;

// Parses the call's body; an empty body is the empty object. A body that is not JSON answers
// "invalid arguments of command `NAME`: the body is not valid JSON (error at byte N)", and
// one with a number beyond the range of a double "... (a number too large to read)"; a body
// beyond the outside-JSON limits (kMaxCallBodyBytes, the default depth and members) "... the
// body is nested deeper than 48 levels (at byte B)" and so on (parse_outside_json).
Result<Json> parse_call_body(std::string_view body, std::string_view command);

// "invalid argument `KEY` of command `COMMAND`: REASON".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vorn
