// What every HTTP client of the program shares: the process-wide libcurl set-up, the owning
// handle, the error text, and the address policy. Requests go out over https only; plain http
// is for the loopback interface, and only where a test or development override allows it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// An easy handle, cleaned up with its owner.
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Runs curl_global_init once per process, before the first handle is made. Safe to call from
// several threads at once: the first caller runs it, the others wait for it.
void init_curl_once();

// The text curl left in `detail` (an error buffer of CURL_ERROR_SIZE bytes), or curl's
// general text for `code` when the buffer is empty.
std::string curl_error_text(CURLcode code, const char* detail);

// True for "https://" (any letter case) followed by a host.
bool is_https_url(std::string_view url);

// True when `url` may be fetched: https, or, when `allow_loopback_http`, "http://" (any letter
// case) to 127.0.0.1, [::1] or localhost with any port. An address with user information
// ("http://127.0.0.1@elsewhere/") is never loopback.
bool http_address_allowed(std::string_view url, bool allow_loopback_http);

}  // namespace vorn
