#include "utils/http.h"

#include <mutex>
#include <optional>

#include "utils/ascii_text.h"

namespace vorn {

namespace {

// `prefix` is lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The authority of "SCHEME://AUTHORITY/..." after `scheme_len` bytes, or nullopt when there is
// no host.
std::optional<std::string_view> authority_after(std::string_view url, std::size_t scheme_len) {
  std::string_view rest = url.substr(scheme_len);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  return authority;
}

bool is_loopback_authority(std::string_view authority) {
  // User information would let "http://127.0.0.1@elsewhere/" pass a prefix test.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string lower = ascii_lower(trim_ascii_blanks(host));
  return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

bool is_loopback_http_url(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (!starts_with_nocase(url, kHttp)) return false;
  const auto authority = authority_after(url, kHttp.size());
  return authority && is_loopback_authority(*authority);
}

}  // namespace

void init_curl_once() {
  // curl_global_init is not safe to race with itself, and two requests may start together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_error_text(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  return starts_with_nocase(url, kHttps) && authority_after(url, kHttps.size()).has_value();
}

bool http_address_allowed(std::string_view url, bool allow_loopback_http) {
  return is_https_url(url) || (allow_loopback_http && is_loopback_http_url(url));
}

}  // namespace vorn
