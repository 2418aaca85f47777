/*
 * Turns text posted by the page into a typed request, and builds the scripts that carry answers
 * and events back. Parsing runs from cheap to costly: the raw prefix is compared, the JSON is read
 * within limits, then the fields are checked in turn, and the first failure ends it with an error.
 * Reply and event values go through one JSON serializer, so they reach the page as literals.
 */
#include "shell/webkit/bridge_message.h"

#include "webkit_shell_scripts.h"

namespace vorn {

namespace {

// Invalid UTF-8 in a value must not stop the answer from reaching the page.
std::string to_script_literal(const Json& value) {
  // An indent of -1 keeps the text on one line; the replace handler writes U+FFFD for bad bytes,
  // where the default one would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A missing key and a value of another type give the same error; an empty string is accepted.
Result<std::string> string_field(const Json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) {
    return make_error(std::string("bridge message without a text \"") + key + "\"");
  }
  return it->get<std::string>();
}

}  // namespace

Result<BridgeRequest> parse_bridge_message(std::string_view text, std::string_view token) {
  // The token is checked on the raw text, so a script of the page that lacks it cannot make
  // the shell parse anything: the transport always writes it first.
  std::string prefix = "{\"token\":\"";
  // For the token abc the text must start with {"token":"abc", without spaces. The closing quote
  // keeps abcd from matching.
  prefix.append(token).append("\",");
  // With an empty token the prefix would be a fixed text that proves nothing, so every message is
  // refused.
  if (token.empty() || !text.starts_with(prefix)) {
    return make_error("bridge message without the page's token");
  }
  Result<Json> parsed = parse_outside_json(text, JsonLimits{.max_bytes = kMaxBridgeMessageBytes});
  if (!parsed) return make_error("bridge message is " + parsed.error());
  const Json& message = *parsed;
  if (!message.is_object()) return make_error("bridge message is not a JSON object");
  // A later duplicate of the key would win in the parsed object.
  const auto sent_token = message.find("token");
  // For example, a text starting with {"token":"abc", that ends with "token":"x"} passes the
  // prefix test but holds x once parsed, and is refused here.
  if (sent_token == message.end() || !sent_token->is_string() ||
      sent_token->get_ref<const std::string&>() != token) {
    return make_error("bridge message without the page's token");
  }
  const auto id = message.find("id");
  // Accepts 0 and up; -1, 1.5 and "7" are refused.
  if (id == message.end() || !id->is_number_unsigned()) {
    return make_error("bridge message without a call number");
  }
  Result<std::string> kind = string_field(message, "kind");
  if (!kind) return std::move(kind).take_error();

  BridgeRequest request;
  request.id = id->get<std::uint64_t>();
  if (*kind == "invoke") {
    Result<std::string> name = string_field(message, "cmd");
    if (!name) return std::move(name).take_error();
    Result<std::string> body = string_field(message, "body");
    if (!body) return std::move(body).take_error();
    request.call = BridgeCommand{std::move(*name), std::move(*body)};
    return request;
  }
  if (*kind == "shell") {
    Result<std::string> facility = string_field(message, "facility");
    if (!facility) return std::move(facility).take_error();
    Result<std::string> operation = string_field(message, "op");
    if (!operation) return std::move(operation).take_error();
    BridgeShellOperation call{std::move(*facility), std::move(*operation)};
    // Without "args" the call keeps its default empty object; an explicit null is refused, as it
    // is no object.
    if (const auto args = message.find("args"); args != message.end()) {
      if (!args->is_object()) return make_error("bridge message with arguments that are no object");
      call.args = *args;
    }
    request.call = std::move(call);
    return request;
  }
  return make_error("bridge message of unknown kind: " + *kind);
}

// For id 7 and the value true this gives window.__VORN_BRIDGE__.answer(7,{"ok":true});
std::string answer_script(std::uint64_t id, const Result<Json>& answer) {
  const Json reply = answer ? Json{{"ok", answer.value()}} : Json{{"err", answer.error()}};
  return "window.__VORN_BRIDGE__.answer(" + std::to_string(id) + "," + to_script_literal(reply) +
         ");";
}

std::string event_script(std::string_view event, const Json& payload) {
  return "window.__VORN_BRIDGE__.event(" + to_script_literal(Json(std::string(event))) + "," +
         to_script_literal(payload) + ");";
}

std::string resized_script() { return "window.__VORN_BRIDGE__.resized();"; }

// The token is inserted unescaped, so it must hold no quote, backslash or line break. The
// enclosing function keeps bridgeToken out of the page's globals while the transport text can
// still read it.
std::string shell_script(std::string_view token) {
  std::string script = "(function () {\n\"use strict\";\nconst bridgeToken = \"";
  script.append(token);
  script.append("\";\n");
  script.append(kShellApiJs);
  script.append("\n");
  script.append(kWebKitTransportJs);
  script.append("\n})();\n");
  return script;
}

}  // namespace vorn
