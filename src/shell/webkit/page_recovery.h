// Keeps the window alive when its page's web process ends (a crash in the renderer, the memory
// limit, a kill from outside): the web view then shows nothing and answers no click, Close
// included, so the shell loads the page again, or the error page when the page keeps dying.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

enum class RecoveryAction { kReloadPage, kShowErrorPage };

// The choice after each end of the web process. A page that ends again within `quick_repeat`
// of the previous end would only die once more when loaded again: it gets the error page,
// whose Retry the user may take when ready.
class PageRecovery {
 public:
  static constexpr std::chrono::seconds kQuickRepeat{30};

  explicit PageRecovery(std::chrono::steady_clock::duration quick_repeat = kQuickRepeat)
      : quick_repeat_(quick_repeat) {}

  RecoveryAction on_web_process_ended(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::duration quick_repeat_;
  std::optional<std::chrono::steady_clock::time_point> last_end_;
};

// How WebKit names the reason in the log: "crashed", "exceeded the memory limit",
// "terminated by the program".
std::string_view termination_reason_text(WebKitWebProcessTerminationReason reason);

// Watches `view` for the end of its web process: logs the reason, then loads `page_url` again
// or `error_page_url` as PageRecovery decides.
// REQUIRES: called once per view, on the GTK main thread.
void recover_ended_web_process(WebKitWebView* view, std::string page_url,
                               std::string error_page_url);

}  // namespace vorn
