#include "shell/webkit/bridge_message.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessageTest, reads_commands_and_shell_operations) {
  Result<BridgeRequest> command = parse_bridge_message(
      R"({"token":"0123456789abcdef0123456789abcdef","id":7,"kind":"invoke","cmd":"get_photos",)"
      R"("body":"{\"folderId\":null}"})",
      kToken);
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->id, 7u);
  const auto& call = std::get<BridgeCommand>(command->call);
  EXPECT_EQ(call.name, "get_photos");
  EXPECT_EQ(call.body, R"({"folderId":null})");

  Result<BridgeRequest> operation = parse_bridge_message(
      R"({"token":"0123456789abcdef0123456789abcdef","id":8,"kind":"shell","facility":"dialog",)"
      R"("op":"open","args":{"directory":true}})",
      kToken);
  ASSERT_TRUE(operation) << operation.error();
  const auto& shell = std::get<BridgeShellOperation>(operation->call);
  EXPECT_EQ(shell.facility, "dialog");
  EXPECT_EQ(shell.operation, "open");
  EXPECT_EQ(shell.args, Json({{"directory", true}}));
}

TEST(BridgeMessageTest, refuses_messages_without_the_token_or_with_bad_fields) {
  const char* refused[] = {
      "not json",
      R"(["token"])",
      R"({"id":1,"kind":"invoke","cmd":"get_photos","body":"{}"})",
      R"({"token":"guess","id":1,"kind":"invoke","cmd":"get_photos","body":"{}"})",
      R"({"token":1,"id":1,"kind":"invoke","cmd":"get_photos","body":"{}"})",
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","cmd":"x","body":"{}"})",
      R"({"token":"0123456789abcdef0123456789abcdef","id":-1,"kind":"invoke","cmd":"x","body":"{}"})",
      R"({"token":"0123456789abcdef0123456789abcdef","id":1,"kind":"invoke","body":"{}"})",
      R"({"token":"0123456789abcdef0123456789abcdef","id":1,"kind":"invoke","cmd":"x","body":{}})",
      R"({"token":"0123456789abcdef0123456789abcdef","id":1,"kind":"shell","facility":"window"})",
      (R"({"token":"0123456789abcdef0123456789abcdef","id":1,"kind":"shell","facility":"window",)"
       R"("op":"close","args":[]})"),
      R"({"token":"0123456789abcdef0123456789abcdef","id":1,"kind":"eval","cmd":"x","body":"{}"})",
  };
  for (const char* message : refused) {
    EXPECT_FALSE(parse_bridge_message(message, kToken)) << message;
  }
}

// A page script without the token, however hostile its text, is refused before anything is
// parsed; with the token, the outside-JSON limits still hold. Either way the answer is an
// error for the log, never a crash (100,000 levels once overflowed the parser's stack).
TEST(BridgeMessageTest, refuses_hostile_messages_before_or_while_parsing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string prefix = std::string(R"({"token":")") + kToken + "\",";
  const struct {
    std::string message;
    std::string error;
  } cases[] = {
      {"{\"a\":" + deep + ",\"b\":1}", "bridge message without the page's token"},
      // The token later in the text, or spelt with an escape, is not the transport's message.
      {"{\"id\":1,\"token\":\"" + std::string(kToken) + "\",\"a\":" + deep + "}",
       "bridge message without the page's token"},
      {R"({"token":"\u0030123456789abcdef0123456789abcdef","id":1})",
       "bridge message without the page's token"},
      {prefix + "\"a\":" + deep + "}",
       "bridge message is nested deeper than 48 levels (at byte 96)"},
      // A second token member would win in the parsed object.
      {prefix + R"("token":"guess","id":1,"kind":"invoke","cmd":"x","body":"{}"})",
       "bridge message without the page's token"},
      {prefix + std::string(kMaxBridgeMessageBytes, ' ') + "}",
       "bridge message is larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 60));
    Result<BridgeRequest> request = parse_bridge_message(c.message, kToken);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), c.error);
  }
}

TEST(BridgeMessageTest, writes_answers_and_events_as_script_calls) {
  EXPECT_EQ(answer_script(3, Result<Json>(Json{{"a", 1}})),
            R"(window.__VORN_BRIDGE__.answer(3,{"ok":{"a":1}});)");
  EXPECT_EQ(answer_script(4, Result<Json>(make_error("file not found"))),
            R"(window.__VORN_BRIDGE__.answer(4,{"err":"file not found"});)");
  // A quote in a text cannot break out of the call.
  EXPECT_EQ(event_script("scan-complete\"", Json::array({"a\"b"})),
            R"(window.__VORN_BRIDGE__.event("scan-complete\"",["a\"b"]);)");
  // Invalid UTF-8 in a payload still reaches the page.
  EXPECT_EQ(event_script("x", Json("a\xff")),
            "window.__VORN_BRIDGE__.event(\"x\",\"a\xef\xbf\xbd\");");
}

TEST(BridgeMessageTest, injected_script_defines_the_token_inside_one_scope) {
  const std::string script = shell_script(kToken);
  EXPECT_TRUE(script.starts_with("(function () {"));
  EXPECT_NE(script.find("const bridgeToken = \"0123456789abcdef0123456789abcdef\";"),
            std::string::npos);
  EXPECT_NE(script.find("installVornShell"), std::string::npos);
  EXPECT_TRUE(script.ends_with("})();\n"));
}

}  // namespace
}  // namespace vorn
