// The main window's page-load guard: when the webview finishes loading a page that is not one
// of the application's own, it is sent once per run to the embedded error page, whose Retry link
// leads back to the interface. The shell owns the webview; it feeds every page-load event of the
// main window to PageLoadGuard and navigates where the guard says.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace vorn {

// The origin the shell serves the embedded pages from: "vorn://app" for the WebKit shell,
// "http://127.0.0.1:PORT" for the loopback development server.
struct AppOrigin {
  std::string scheme;     // lower case
  std::string authority;  // host with optional ":port", lower case
};

// Parses "scheme://host[:port]" with an optional trailing "/". Fails with
// "invalid error page url" when there is no scheme or host, or anything else follows.
Result<AppOrigin> parse_app_origin(std::string_view origin);

// True when the address is a page of the origin: the same scheme and host (and port), compared
// without regard to ASCII case as URLs define them, followed by nothing or by "/", "?" or "#".
// An address that only ends in "/" or "index.html", or mentions the host elsewhere (another
// site's path, a user-info part "app@other"), is foreign.
bool is_app_page(std::string_view address, const AppOrigin& origin);

enum class PageLoadEvent { kStarted, kFinished };

class PageLoadGuard {
 public:
  explicit PageLoadGuard(AppOrigin origin);
  PageLoadGuard(const PageLoadGuard&) = delete;
  PageLoadGuard& operator=(const PageLoadGuard&) = delete;

  // For every page-load event of the main window. Answers the address the webview must be sent
  // to (the error page) the first time in this run a load finishes on a foreign or empty address,
  // and logs that warning; answers nothing otherwise, started loads included. Safe to call from
  // several threads: only one caller ever gets the error page.
  std::optional<std::string> on_page_load(PageLoadEvent event, std::string_view address);

  // origin + "/error.html".
  const std::string& error_page_url() const { return error_page_url_; }
  bool error_page_shown() const { return error_page_shown_.load(); }

 private:
  AppOrigin origin_;
  std::string error_page_url_;
  std::atomic<bool> error_page_shown_{false};
};

}  // namespace vorn
