// The log reader and the debug switch, called as the page calls them.
#include <gtest/gtest.h>

#include <string>

#include "command_fixture.h"
#include "utils/logging.h"

namespace vorn {
namespace {

// Debug tests end with the level at kError, and the level is shared by the process, so TearDown
// puts kInfo back for whichever test runs next.
class DiagnosticCommands : public test::DispatchTest {
 protected:
  void SetUp() override { test::install_test_logger(); }
  void TearDown() override { set_effective_level(LogLevel::kInfo); }
};

TEST_F(DiagnosticCommands, get_logs_reads_200_by_default_capped_and_none_for_zero) {
  // This loop alone supplies 501 lines, 0 to 500. The check against LogRing::kCapacity needs the
  // ring to be full, and the newest line has to be number 500.
  for (int i = 0; i <= 500; ++i) push_log_line("dispatcher line " + std::to_string(i));
  auto lines = [&](std::string_view body) {
    Result<Json> logs = call("get_logs", body);
    // A failed call gives 9999, which matches none of the literal counts below, so an error shows
    // as a mismatch.
    return logs.ok() ? logs->size() : 9999u;
  };
  EXPECT_EQ(lines("{}"), 200u);
  EXPECT_EQ(lines(R"({"limit": null})"), 200u);
  EXPECT_EQ(lines(R"({"limit": 0})"), 0u);
  EXPECT_EQ(lines(R"({"limit": 5000})"), LogRing::kCapacity);
  EXPECT_EQ(answer("get_logs", R"({"limit": 2})"),
            R"(["dispatcher line 500","dispatcher line 499"])");
}

TEST_F(DiagnosticCommands, get_logs_answers_lines_quoting_non_utf8_names_with_replacements) {
  // Each byte that cannot be decoded becomes one U+FFFD: one for \xE9, two for \xFF\xFE.
  log_info(log_target::kScanner, "skipping {} in {}", "caf\xE9.jpg", "/home/\xFF\xFE");
  Result<Json> logs = call("get_logs", R"({"limit": 1})");
  ASSERT_TRUE(logs.ok()) << logs.error();
  EXPECT_NE(logs->at(0).get<std::string>().find(
                "vorn::scanner: skipping caf\uFFFD.jpg in /home/\uFFFD\uFFFD"),
            std::string::npos);
}

TEST_F(DiagnosticCommands, set_debug_mode_stores_the_choice_and_switches_the_level) {
  EXPECT_EQ(answer("set_debug_mode", R"({"enabled": true})"), "null");
  EXPECT_EQ(library_.value("SELECT value FROM settings WHERE key = 'debug'"), "1");
  EXPECT_EQ(effective_level(), LogLevel::kInfo);
  EXPECT_NE(recent_log_lines(1).at(0).find("debug mode on"), std::string::npos);

  EXPECT_EQ(answer("report_js_event", R"({"kind": "error", "message": "a\nb"})"), "null");
  // The line break is logged as a backslash and an n, so one event stays one log line.
  EXPECT_NE(recent_log_lines(1).at(0).find("vorn: [webview:error] a\\nb"), std::string::npos);

  EXPECT_EQ(answer("set_debug_mode", R"({"enabled": false})"), "null");
  EXPECT_EQ(library_.value("SELECT value FROM settings WHERE key = 'debug'"), "0");
  // Switching debug off raises the threshold to kError, not back to kInfo.
  EXPECT_EQ(effective_level(), LogLevel::kError);
  EXPECT_EQ(answer("get_setting", R"({"key": "debug"})"), "\"0\"");
}

}  // namespace
}  // namespace vorn
