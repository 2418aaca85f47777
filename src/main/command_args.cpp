/*
 * Checks the JSON arguments of a command call against the command's declared specs and hands them
 * out as typed values. parse_call_body makes the JSON, bind_arguments walks the specs, and
 * read_argument finds each key and lets read_value pick the reader for its kind. Readers return
 * only a bare reason, which read_argument frames with the key and command. Bad input is thus a
 * Result error, whereas a BoundArgs getter that does not fit the declared specs throws
 * std::logic_error.
 */
#include "main/command_args.h"

#include <limits>
#include <stdexcept>

namespace vorn {

namespace {

// Held as unsigned so that the range test in as_integer compares two unsigned values.
constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// What a value is, for "found ..." in a reason. Never the value itself.
std::string describe(const Json& value) {
  // The parser stores non-negative integers as unsigned, but a Json value built in code can hold a
  // non-negative number as signed, so the sign is tested here.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
      return value.get<int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      // The parser keeps integers beyond 64 bits as floats, so this covers them too.
      return "a number with a fraction, an exponent or beyond 64 bits";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a non-JSON value";
  }
}

// Empty for anything that is not an integer within int64_t, including a float such as 1.0.
std::optional<int64_t> as_integer(const Json& value) {
  // Unsigned must be tested first: is_number_integer is true for it as well, and reading
  // 9223372036854775808 as int64_t would give a wrong value.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > kInt64Max) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// Why `value` is not an integer, as the end of a sentence ("found ..." / "element 1 is ...").
std::string integer_mismatch(const Json& value) {
  // as_integer accepts every unsigned value that fits, so one arriving here after its refusal can
  // only be too large. describe would call it "an integer", which would make the message
  // contradict itself.
  if (value.is_number_unsigned()) return "an integer beyond the signed 64-bit range";
  return describe(value);
}

Result<int64_t> read_integer(const Json& value) {
  if (auto integer = as_integer(value)) return *integer;
  return make_error("expected an integer, found " + integer_mismatch(value));
}

Result<double> read_number(const Json& value) {
  // Integers are accepted too and converted; beyond 2^53 the double may be rounded.
  if (value.is_number()) return value.get<double>();
  return make_error("expected a number, found " + describe(value));
}

Result<bool> read_bool(const Json& value) {
  // There is no conversion from 0, 1 or "true"; only a JSON boolean passes.
  if (value.is_boolean()) return value.get<bool>();
  return make_error("expected true or false, found " + describe(value));
}

Result<std::string> read_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return make_error("expected a string, found " + describe(value));
}

Result<std::vector<int64_t>> read_integer_list(const Json& value) {
  if (!value.is_array())
    return make_error("expected an array of integers, found " + describe(value));
  std::vector<int64_t> list;
  list.reserve(value.size());
  // The first bad element refuses the whole list, and its index counts from 0: [7, "a"] reports
  // "element 1 is a string". An empty array gives an empty list.
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto integer = as_integer(value[i]);
    if (!integer) {
      return make_error("expected an array of integers, element " + std::to_string(i) + " is " +
                        integer_mismatch(value[i]));
    }
    list.push_back(*integer);
  }
  return list;
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
  if (!value.is_array())
    return make_error("expected an array of strings, found " + describe(value));
  std::vector<std::string> list;
  list.reserve(value.size());
  // Elements are not converted to text, so ["a", 5] fails at element 1 as "an integer".
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      return make_error("expected an array of strings, element " + std::to_string(i) + " is " +
                        describe(value[i]));
    }
    list.push_back(value[i].get<std::string>());
  }
  return list;
}

Result<uint64_t> read_unsigned(const Json& value) {
  // Takes the full unsigned range, unlike read_integer, which stops at the signed maximum.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Covers a non-negative number stored as signed; a negative one falls through and is reported as
  // "a negative integer".
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return make_error("expected a non-negative integer, found " + describe(value));
}

constexpr std::string_view kScopeShape =
    "a scope object {\"folder_id\", \"path\"} or a [folder_id, path] array";

std::string scope_length_error(std::size_t size) {
  return "expected a [folder_id, path] array of 2 elements, found " + std::to_string(size);
}

// The array form is checked element by element as it is read: an empty array fails on its
// length, [x] fails on x when x is no integer, otherwise on its length, and so on.
Result<DupScope> read_scope_array(const Json& value) {
  // Tested before value[0] is touched, since a const Json array must not be indexed past its end.
  if (value.empty()) return make_error(scope_length_error(0));
  DupScope scope;
  auto folder_id = read_integer(value[0]);
  if (!folder_id) return make_error("scope element 0 (folder_id): " + folder_id.error());
  scope.folder_id = *folder_id;
  if (value.size() == 1) return make_error(scope_length_error(1));
  auto path = read_text(value[1]);
  if (!path) return make_error("scope element 1 (path): " + path.error());
  scope.path = std::move(*path);
  // Surplus elements are noticed last: [1, "a", 3] fails on its length of 3, but [1, 2, 3] fails
  // on element 1, which is no string.
  if (value.size() > 2) return make_error(scope_length_error(value.size()));
  return scope;
}

Result<DupScope> read_scope_object(const Json& value) {
  DupScope scope;
  // folder_id is fully checked before path is looked up, so a scope with both wrong reports
  // folder_id. Other members are ignored.
  const auto folder_id_member = value.find("folder_id");
  if (folder_id_member == value.end()) return make_error("the scope has no member `folder_id`");
  auto folder_id = read_integer(*folder_id_member);
  if (!folder_id) return make_error("scope member `folder_id`: " + folder_id.error());
  scope.folder_id = *folder_id;
  const auto path_member = value.find("path");
  if (path_member == value.end()) return make_error("the scope has no member `path`");
  auto path = read_text(*path_member);
  if (!path) return make_error("scope member `path`: " + path.error());
  scope.path = std::move(*path);
  return scope;
}

Result<DupScope> read_scope(const Json& value) {
  if (value.is_object()) return read_scope_object(value);
  if (value.is_array()) return read_scope_array(value);
  return make_error("expected " + std::string(kScopeShape) + ", found " + describe(value));
}

template <class T>
Result<ArgValue> lift(Result<T> result) {
  // Brings the readers' different result types to the one type read_value returns, passing an
  // error on unchanged.
  if (!result) return std::move(result).take_error();
  return ArgValue(std::move(result).value());
}

bool is_optional(ArgKind kind) {
  // Decides whether a missing key or null is accepted. An optional kind left out of this list
  // would be treated as required, even with a case in read_value.
  return kind == ArgKind::kOptionalInteger || kind == ArgKind::kOptionalUnsigned ||
         kind == ArgKind::kOptionalIntegerList || kind == ArgKind::kOptionalDupScope;
}

// The value of `key` or its reason for refusal (without the "invalid argument" frame).
Result<ArgValue> read_value(const Json* value, ArgKind kind) {
  // An absent optional becomes an empty ArgValue, which get_optional recognises by its monostate.
  // This has to come before the missing-key refusal; a required argument given as null goes on to
  // its reader and fails with "found null".
  if (is_optional(kind) && (value == nullptr || value->is_null())) return ArgValue{};
  if (value == nullptr) return make_error("the key is missing");
  // Optional kinds share the reader of their required form, because absence is already settled and
  // a present value must meet the same rules.
  switch (kind) {
    case ArgKind::kInteger:
    case ArgKind::kOptionalInteger:
      return lift(read_integer(*value));
    case ArgKind::kNumber:
      return lift(read_number(*value));
    case ArgKind::kBool:
      return lift(read_bool(*value));
    case ArgKind::kText:
      return lift(read_text(*value));
    case ArgKind::kIntegerList:
    case ArgKind::kOptionalIntegerList:
      return lift(read_integer_list(*value));
    case ArgKind::kTextList:
      return lift(read_text_list(*value));
    case ArgKind::kOptionalUnsigned:
      return lift(read_unsigned(*value));
    case ArgKind::kOptionalDupScope:
      return lift(read_scope(*value));
  }
  return make_error("unknown argument kind");
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  // For key "id" of command "open" and reason "the key is missing" this gives: invalid argument
  // `id` of command `open`: the key is missing.
  std::string text = "invalid argument `";
  text.append(key).append("` of command `").append(command).append("`: ").append(reason);
  return text;
}

Result<ArgValue> read_argument(const Json& args, std::string_view command, const ArgSpec& spec) {
  // Stays null when the key is absent or args is not an object; in both cases required arguments
  // report a missing key and optional ones count as absent.
  const Json* value = nullptr;
  if (args.is_object()) {
    // ordered_json::find takes a key_type; the key is copied once per argument.
    const auto member = args.find(std::string(spec.key));
    if (member != args.end()) value = &*member;
  }
  Result<ArgValue> read = read_value(value, spec.kind);
  if (!read) return make_error(argument_error(command, spec.key, read.error()));
  return read;
}

Result<BoundArgs> bind_arguments(const Json& args, std::string_view command,
                                 const std::vector<ArgSpec>& specs) {
  BoundArgs bound;
  // Arguments are read in the order of the specs and the first failure ends the binding. Keys in
  // args that no spec names are never looked at, so they cause no error.
  for (const ArgSpec& spec : specs) {
    Result<ArgValue> value = read_argument(args, command, spec);
    if (!value) return std::move(value).take_error();
    bound.add(spec.key, std::move(value).value());
  }
  return bound;
}

Result<Json> parse_call_body(std::string_view body, std::string_view command) {
  // A call without a body counts as one without arguments, so commands whose arguments are all
  // optional still bind.
  if (body.empty()) return Json::object();
  // The size limit is passed to the parser, and a refusal is worded below for the body as a whole,
  // since no single key is at fault.
  Result<Json> parsed = parse_outside_json(body, JsonLimits{.max_bytes = kMaxCallBodyBytes});
  if (parsed) return parsed;
  std::string text = "invalid arguments of command `";
  text.append(command).append("`: the body is ").append(parsed.error());
  return make_error(std::move(text));
}

// ---- BoundArgs ---------------------------------------------------------------------------

template <class T>
const T& BoundArgs::get(std::string_view key) const {
  // Returns a reference into values_, so it must not outlive this BoundArgs.
  for (const auto& [name, value] : values_) {
    if (name != key) continue;
    // The stored type must match exactly: a value bound as kOptionalUnsigned is a uint64_t, and
    // asking for it through integer() throws although it is a number.
    if (const T* typed = std::get_if<T>(&value)) return *typed;
    throw std::logic_error("argument `" + std::string(key) + "` read as the wrong kind");
  }
  throw std::logic_error("argument `" + std::string(key) + "` is not declared");
}

template <class T>
std::optional<T> BoundArgs::get_optional(std::string_view key) const {
  // Looks only for a declared but absent value. An undeclared key passes through to get, which
  // throws, so a misspelt key is not mistaken for an omitted argument.
  for (const auto& [name, value] : values_) {
    if (name == key && std::holds_alternative<std::monostate>(value)) return std::nullopt;
  }
  return get<T>(key);
}

// Each getter below fixes the stored type for its kind. The ones without "optional" in their name
// throw on an absent optional, as its monostate is not the type asked for.
int64_t BoundArgs::integer(std::string_view key) const { return get<int64_t>(key); }
double BoundArgs::number(std::string_view key) const { return get<double>(key); }
bool BoundArgs::truth(std::string_view key) const { return get<bool>(key); }
const std::string& BoundArgs::text(std::string_view key) const { return get<std::string>(key); }
const std::vector<int64_t>& BoundArgs::integers(std::string_view key) const {
  return get<std::vector<int64_t>>(key);
}
const std::vector<std::string>& BoundArgs::texts(std::string_view key) const {
  return get<std::vector<std::string>>(key);
}
std::optional<int64_t> BoundArgs::optional_integer(std::string_view key) const {
  return get_optional<int64_t>(key);
}
std::optional<uint64_t> BoundArgs::optional_unsigned(std::string_view key) const {
  return get_optional<uint64_t>(key);
}
// The optional getters return copies, so unlike the references from integers() and texts() their
// results may outlive this object.
std::optional<std::vector<int64_t>> BoundArgs::optional_integers(std::string_view key) const {
  return get_optional<std::vector<int64_t>>(key);
}
std::optional<DupScope> BoundArgs::optional_scope(std::string_view key) const {
  return get_optional<DupScope>(key);
}

}  // namespace vorn
