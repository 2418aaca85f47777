/*
 * Turns the end of a web process into one new load. The signal handler asks the decision object,
 * which remembers the time of the previous end, and then loads either the page or the error page.
 * That state lives on the heap for as long as the signal connection does.
 */
#include "shell/webkit/page_recovery.h"

#include <utility>

#include "shell/webkit/main_thread.h"
#include "utils/logging.h"

namespace vorn {

RecoveryAction PageRecovery::on_web_process_ended(std::chrono::steady_clock::time_point now) {
  // The first end has nothing to compare with and reloads. With the default 30 seconds, ends at 0
  // s, 20 s and 60 s give reload, error page, reload.
  const bool quick = last_end_.has_value() && now - *last_end_ < quick_repeat_;
  // Stored whatever the choice, so the interval runs from the latest end.
  last_end_ = now;
  return quick ? RecoveryAction::kShowErrorPage : RecoveryAction::kReloadPage;
}

std::string_view termination_reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by the program";
  }
  return "ended for an unknown reason";
}

namespace {

struct Recovery {
  PageRecovery decision;
  std::string page_url;
  std::string error_page_url;
};

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  const RecoveryAction action =
      recovery->decision.on_web_process_ended(std::chrono::steady_clock::now());
  const bool reload = action == RecoveryAction::kReloadPage;
  log_warn(log_target::kVorn, "the page's web process ended ({}): {}",
           termination_reason_text(reason),
           reload ? "loading the page again" : "it ended again soon after, showing the error page");
  webkit_web_view_load_uri(view, (reload ? recovery->page_url : recovery->error_page_url).c_str());
}

}  // namespace

void recover_ended_web_process(WebKitWebView* view, std::string page_url,
                               std::string error_page_url) {
  connect_owned(view, "web-process-terminated", G_CALLBACK(on_terminated),
                new Recovery{PageRecovery(), std::move(page_url), std::move(error_page_url)});
}

}  // namespace vorn
