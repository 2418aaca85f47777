/*
 * Decides whether a finished page load left the application's own pages and, the first time it
 * did, names the error page to go to. Addresses are cut into scheme, authority and rest by one
 * shared splitter, used both to parse the origin strictly and to compare loaded pages with it
 * loosely. The guard keeps the origin and a one-way atomic flag.
 */
#include "main/page_load_guard.h"

#include <algorithm>

#include "utils/ascii_text.h"
#include "utils/logging.h"

namespace vorn {

namespace {

constexpr std::string_view kSchemeSeparator = "://";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal with three iterators would read past the end
  // of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_scheme(std::string_view scheme) {
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto is_scheme_char = [&](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  return !scheme.empty() && is_alpha(scheme.front()) &&
         std::all_of(scheme.begin(), scheme.end(), is_scheme_char);
}

struct SplitAddress {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;  // from the first "/", "?" or "#" after the authority
};

std::optional<SplitAddress> split_address(std::string_view address) {
  const std::size_t separator = address.find(kSchemeSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view after = address.substr(separator + kSchemeSeparator.size());
  // With no delimiter find_first_of gives npos, which min turns into the full length, leaving rest
  // empty.
  const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
  return SplitAddress{address.substr(0, separator), after.substr(0, end), after.substr(end)};
}

}  // namespace

Result<AppOrigin> parse_app_origin(std::string_view origin) {
  const std::optional<SplitAddress> split = split_address(origin);
  if (!split || !is_scheme(split->scheme) || split->authority.empty() ||
      split->authority.find('@') != std::string_view::npos ||
      !(split->rest.empty() || split->rest == "/")) {
    return make_error("invalid error page url");
  }
  return AppOrigin{ascii_lower(split->scheme), ascii_lower(split->authority)};
}

bool is_app_page(std::string_view address, const AppOrigin& origin) {
  const std::optional<SplitAddress> split = split_address(address);
  return split && equals_ignoring_ascii_case(split->scheme, origin.scheme) &&
         equals_ignoring_ascii_case(split->authority, origin.authority);
}

// origin_ is declared before error_page_url_ and so initialized first; the URL has to be built
// from the member, as the parameter is already moved from.
PageLoadGuard::PageLoadGuard(AppOrigin origin)
    : origin_(std::move(origin)),
      error_page_url_(origin_.scheme + std::string(kSchemeSeparator) + origin_.authority +
                      "/error.html") {}

std::optional<std::string> PageLoadGuard::on_page_load(PageLoadEvent event,
                                                       std::string_view address) {
  // This test comes before the exchange, so started loads and own pages do not use up the single
  // redirect. The error page has the app's origin and passes here as well.
  if (event != PageLoadEvent::kFinished || is_app_page(address, origin_)) return std::nullopt;
  // One exchange, so two events racing here can never both show the page.
  if (error_page_shown_.exchange(true)) return std::nullopt;
  log_warn(log_target::kVorn,
           "navigation failed or unexpected page ({}), showing in-app error page", address);
  return error_page_url_;
}

}  // namespace vorn
