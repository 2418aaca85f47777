/*
 * Checks how the window reacts when the web process ends, and the wording for each termination
 * reason. Times are handed to PageRecovery by the caller, so the tests play through a minute of
 * crashes without waiting.
 */
#include "shell/webkit/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

using std::chrono::seconds;

TEST(PageRecoveryTest, reloads_unless_the_page_ended_again_soon_after) {
  constexpr RecoveryAction kReload = RecoveryAction::kReloadPage;
  constexpr RecoveryAction kError = RecoveryAction::kShowErrorPage;
  // Seconds from the start at which the web process ends -> what the window does each time.
  struct Case {
    const char* what;
    std::vector<int> ends;
    std::vector<RecoveryAction> actions;
  };
  // The limit is 30 seconds since the previous end: a gap of 30 reloads, 29 shows the error page.
  // In the last case the gaps are 1, 1 and 38, so the page is reloaded again after the quiet
  // spell.
  const Case cases[] = {
      {"a first end", {0}, {kReload}},
      {"ends far apart", {0, 30, 61}, {kReload, kReload, kReload}},
      {"an end soon after", {0, 29}, {kReload, kError}},
      {"an end at once", {5, 5}, {kReload, kError}},
      {"a crash loop, then a quiet spell", {0, 1, 2, 40}, {kReload, kError, kError, kReload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The object remembers earlier ends, so each case needs its own.
    PageRecovery recovery;
    const auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
    std::vector<RecoveryAction> actions;
    for (const int end : c.ends)
      actions.push_back(recovery.on_web_process_ended(start + seconds(end)));
    EXPECT_EQ(actions, c.actions);
  }
}

TEST(PageRecoveryTest, names_every_reason) {
  EXPECT_EQ(termination_reason_text(WEBKIT_WEB_PROCESS_CRASHED), "crashed");
  EXPECT_EQ(termination_reason_text(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT),
            "exceeded the memory limit");
  EXPECT_EQ(termination_reason_text(WEBKIT_WEB_PROCESS_TERMINATED_BY_API),
            "terminated by the program");
}

}  // namespace
}  // namespace vorn
