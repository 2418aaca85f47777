/*
 * Checks the path of a log record from its formatting to the ring that get_logs reads. The first
 * tests call format_log_line and a local LogRing directly, so they depend on no shared state. The
 * ProcessLog tests go through the process-wide logger: they write a record, then look at the
 * newest ring line to see whether and how it arrived. They also cover the debug switch, which
 * stores its value and changes the level, and reports from the webview.
 */
#include "utils/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"

namespace vorn {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Takes milliseconds so that the coarser seconds and hours convert without a cast at the call; the
// cast inside fits the value to the clock's own tick.
system_clock::time_point at(std::chrono::milliseconds since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

TEST(FormatLogLine, writes_utc_time_of_day_level_target_and_message) {
  struct Case {
    std::chrono::milliseconds time;
    LogLevel level;
    std::string_view target;
    std::string_view message;
    std::string expected;
  };
  using std::chrono::hours;
  using std::chrono::milliseconds;
  // Only the time of day is printed: 8 * 3600 + 5 * 60 + 9 seconds give 08:05:09, and 86399
  // seconds into a day give 23:59:59. Fractions are dropped, so 59.999 seconds stay at 00:00:59. A
  // time before the epoch is held at zero: -3600 seconds print 00:00:00, not 23:00:00.
  const Case cases[] = {
      {milliseconds(0), LogLevel::kInfo, "vorn", "start", "[00:00:00 INFO] vorn: start"},
      {seconds(8 * 3600 + 5 * 60 + 9), LogLevel::kInfo, "vorn", "db path /d/db.sqlite",
       "[08:05:09 INFO] vorn: db path /d/db.sqlite"},
      // Days roll over by arithmetic alone: no time zone is applied.
      {hours(24 * 19000) + seconds(86399), LogLevel::kWarn, "vorn::scanner", "x",
       "[23:59:59 WARN] vorn::scanner: x"},
      {hours(24 * 19001), LogLevel::kError, "vorn::ai::queue", "x",
       "[00:00:00 ERROR] vorn::ai::queue: x"},
      {seconds(59) + milliseconds(999), LogLevel::kInfo, "vorn", "", "[00:00:59 INFO] vorn: "},
      {seconds(-3600), LogLevel::kInfo, "vorn", "before 1970", "[00:00:00 INFO] vorn: before 1970"},
      // Control characters are escaped, so no text forges a line or a terminal command.
      {seconds(1), LogLevel::kInfo, "vorn", "two\nlines {}",
       "[00:00:01 INFO] vorn: two\\nlines {}"},
      {seconds(1), LogLevel::kInfo, "vorn", "a\r\tb\x1b[2J\x7f\x01",
       "[00:00:01 INFO] vorn: a\\r\\tb\\x1b[2J\\x7f\\x01"},
      {seconds(1), LogLevel::kInfo, "vorn", "csi \xc2\x9b 31m, caf\xc3\xa9, \xe2\x82\xac",
       "[00:00:01 INFO] vorn: csi \\u009b 31m, caf\xc3\xa9, \xe2\x82\xac"},
      {seconds(1), LogLevel::kInfo, "vorn\n[00:00:00 ERROR] x", "m",
       "[00:00:01 INFO] vorn\\n[00:00:00 ERROR] x: m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(at(c.time), c.level, c.target, c.message), c.expected);
  }
}

TEST(FormatLogLine, cuts_a_long_message_at_a_character_boundary_with_a_mark) {
  const std::string prefix = "[00:00:01 INFO] vorn: ";
  // The bytes left for the message once the prefix and the cut mark have their place. They are
  // counted after escaping, so a line feed uses two of them.
  const std::size_t room = kMaxLogLineBytes - kLogCutMarkRoom - prefix.size();
  struct Case {
    std::string message;
    std::string expected_kept;  // the message's part in the line
  };
  // With room - 2 letters, a line feed and "tail", the escape fills the room exactly and the mark
  // reports 4 bytes. With room - 1 letters the escape no longer fits, so the line feed is cut
  // along with "tail" and the mark reports 5.
  const std::vector<Case> cases = {
      {std::string(room, 'x'), std::string(room, 'x')},
      {std::string(room + 1, 'x'), std::string(room, 'x')},
      // A two-byte character that would end one byte beyond the room goes whole.
      {std::string(room - 1, 'x') + "\xc3\xa9" + "tail", std::string(room - 1, 'x')},
      // An escape is not split either.
      {std::string(room - 2, 'x') + "\n" + "tail", std::string(room - 2, 'x') + "\\n"},
      {std::string(room - 1, 'x') + "\n" + "tail", std::string(room - 1, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    const std::string line = format_log_line(at(seconds(1)), LogLevel::kInfo, "vorn", c.message);
    EXPECT_LE(line.size(), kMaxLogLineBytes);
    std::string expected = prefix + c.expected_kept;
    std::size_t consumed = c.expected_kept.size();
    if (c.expected_kept.ends_with("\\n")) --consumed;  // "\n" stands for one byte
    // The mark counts bytes of the original message, not of its escaped form; a message that fits
    // whole gets no mark.
    if (consumed < c.message.size()) {
      expected += " [... cut " + std::to_string(c.message.size() - consumed) + " bytes]";
    }
    EXPECT_EQ(line, expected);
  }
}

std::vector<std::string> numbered_lines(int first, int last) {
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(LogRing, keeps_the_last_500_lines_and_reads_newest_first) {
  LogRing ring;
  for (const std::string& line : numbered_lines(1, 501)) ring.push(line);

  EXPECT_THAT(ring.recent(1), ElementsAre("line 501"));
  std::vector<std::string> all = ring.recent(5000);
  std::vector<std::string> expected = numbered_lines(2, 501);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  EXPECT_TRUE(ring.recent(0).empty());
}

TEST(LogRing, reads_no_more_than_it_holds) {
  LogRing ring;
  ring.push("a");
  ring.push("b");
  EXPECT_THAT(ring.recent(10), ElementsAre("b", "a"));
}

// The process-wide logger, ring and level are shared by every test in the binary.
class ProcessLog : public ::testing::Test {
 protected:
  void SetUp() override { test::install_test_logger(); }
  // The debug tests change the shared level; without this reset, a later test could find its info
  // records filtered out.
  void TearDown() override { set_effective_level(LogLevel::kInfo); }

  static std::string newest() {
    std::vector<std::string> lines = recent_log_lines(1);
    return lines.empty() ? std::string() : lines.front();
  }
  // True when a record logged by write() reached the ring.
  template <class Write>
  static bool reaches_ring(Write write) {
    // The sentinel marks the newest place in the ring, and a record that gets through displaces
    // it. This relies on push_log_line storing its line at every level, and on no other thread
    // logging between the push and the read.
    push_log_line("sentinel");
    write();
    return newest() != "sentinel";
  }
};

TEST_F(ProcessLog, second_install_fails_and_keeps_the_ring) {
  push_log_line("kept");
  // SetUp has already set up the logger, so a repeated ring set-up here must not empty the ring.
  init_log_ring();
  EXPECT_FALSE(install_logger().ok());
  EXPECT_EQ(newest(), "kept");
}

TEST_F(ProcessLog, records_reach_the_ring_in_the_line_format_with_their_target) {
  log_info(log_target::kScanner, "scanned {} files in {}", 3, "/photos");
  EXPECT_THAT(newest(), MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9] INFO\] vorn::scanner: )"
                                     R"(scanned 3 files in /photos)"));
  log_error(log_target::kAiDownloader, "failed: {}", "timeout");
  EXPECT_THAT(newest(), MatchesRegex(R"(\[.{8} ERROR\] vorn::ai::downloader: failed: timeout)"));
}

TEST_F(ProcessLog, get_logs_answers_200_by_default_at_most_the_ring_and_none_for_zero) {
  for (const std::string& line : numbered_lines(1, 600)) push_log_line(line);

  EXPECT_EQ(get_logs(std::nullopt).size(), 200u);
  EXPECT_EQ(get_logs(std::nullopt).front(), "line 600");
  EXPECT_THAT(get_logs(1), ElementsAre("line 600"));
  EXPECT_TRUE(get_logs(0).empty());
  EXPECT_EQ(get_logs(5000).size(), LogRing::kCapacity);
  EXPECT_EQ(get_logs(UINT64_MAX).back(), "line 101");
  EXPECT_THAT(get_logs(1), ElementsAre("line 600")) << "get_logs itself logs nothing";
}

TEST_F(ProcessLog, debug_off_lets_errors_only_through_and_debug_on_brings_info_back) {
  std::vector<std::string> stored;
  // The return type is spelled out because "return {}" gives the compiler nothing to deduce it
  // from.
  const auto store = [&](std::string_view value) -> Result<void> {
    stored.emplace_back(value);
    return {};
  };

  ASSERT_TRUE(set_debug_mode(false, store).ok());
  EXPECT_EQ(effective_level(), LogLevel::kError);
  EXPECT_FALSE(reaches_ring([] { log_info(log_target::kVorn, "info"); }));
  EXPECT_FALSE(reaches_ring([] { log_warn(log_target::kVorn, "warning"); }));
  EXPECT_TRUE(reaches_ring([] { log_error(log_target::kVorn, "error"); }));

  push_log_line("sentinel");
  // The message "debug mode on" is itself an info record, so it reaches the ring only if the level
  // is changed before it is logged.
  ASSERT_TRUE(set_debug_mode(true, store).ok());
  EXPECT_THAT(newest(), MatchesRegex(R"(\[.{8} INFO\] vorn: debug mode on)"));
  EXPECT_TRUE(reaches_ring([] { log_info(log_target::kVorn, "info"); }));
  EXPECT_THAT(stored, ElementsAre("0", "1"));
}

TEST_F(ProcessLog, debug_mode_keeps_the_level_when_storing_fails) {
  const auto failing = [](std::string_view) -> Result<void> {
    return make_error("disk I/O error");
  };
  Result<void> result = set_debug_mode(false, failing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "disk I/O error");
  // The value is stored before the level changes, so a failed store leaves both the old level and
  // the caller's error text intact.
  EXPECT_EQ(effective_level(), LogLevel::kInfo);
}

TEST_F(ProcessLog, debug_and_trace_records_never_appear) {
  EXPECT_FALSE(reaches_ring([] { log_record(LogLevel::kDebug, "vorn", "d", {}); }));
  EXPECT_FALSE(reaches_ring([] { log_record(LogLevel::kTrace, "vorn", "t", {}); }));
}

// Three 20 MB reports once stayed whole in the ring (60 MB, all of it answered by get_logs);
// each is now one line within the cap, and the ring holds at most its lines' worth.
TEST_F(ProcessLog, huge_reports_are_cut_to_one_short_line_each) {
  // Opens with a terminal title sequence and a line made to look like a log record; both must come
  // out as escaped text within one line.
  std::string message = "\x1b]0;forged\x07\n[00:00:00 ERROR] vorn: forged\n";
  while (message.size() < (20u << 20)) message += "caf\xc3\xa9 ";
  for (int i = 0; i < 3; ++i) report_js_event("error", message);
  const std::vector<std::string> lines = recent_log_lines(3);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kMaxLogLineBytes);
    // The pattern expects the cut to fall after a whole "caf", "é" or blank. A change to the line
    // limit, the mark's room or the text before the filler can move the cut inside "caf", and the
    // pattern then fails.
    EXPECT_THAT(line, MatchesRegex(R"(\[.{8} INFO\] vorn: \[webview:error\] \\x1b\]0;forged\\x07)"
                                   R"(\\n\[00:00:00 ERROR\] vorn: forged\\n(caf|é| )+\[\.\.\. )"
                                   R"(cut [0-9]+ bytes\])"));
  }
  std::size_t ring_bytes = 0;
  for (const std::string& line : recent_log_lines(LogRing::kCapacity)) ring_bytes += line.size();
  EXPECT_LE(ring_bytes, LogRing::kCapacity * kMaxLogLineBytes);
}

TEST_F(ProcessLog, webview_reports_are_one_ring_entry_each_with_their_line_breaks_escaped) {
  // The ring is shared with earlier tests, so the count is taken first. Once the ring is nearly
  // full its size can no longer show two additions, hence the condition at the end.
  const std::size_t before = recent_log_lines(LogRing::kCapacity).size();
  // The "{}" must come out as written: the reported text is data and not a format string.
  report_js_event("error", "Uncaught TypeError\n  at app.js:10 {}");
  EXPECT_THAT(newest(), MatchesRegex(R"(\[.{8} INFO\] vorn: \[webview:error\] Uncaught TypeError)"
                                     R"(\\n  at app\.js:10 \{\})"));
  report_renderer("ANGLE (Mesa)");
  EXPECT_THAT(newest(), MatchesRegex(R"(\[.{8} INFO\] vorn: webview renderer: ANGLE \(Mesa\))"));
  if (before + 2 <= LogRing::kCapacity) {
    EXPECT_EQ(recent_log_lines(LogRing::kCapacity).size(), before + 2);
  }
}

}  // namespace
}  // namespace vorn
