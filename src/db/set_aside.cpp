/*
 * Runs a rename or a copy through one shared loop, which tries timestamped names until an attempt
 * succeeds or fails for a reason other than a taken name.
 */
#include "db/set_aside.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace vorn {

namespace {

// Tries `place(name)` under each free name in turn; `place` answers false with errno set.
template <class Place>
std::optional<std::string> under_free_name(const std::string& path, std::string_view what,
                                           Place&& place) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + "." + std::string(what) + "-" + stamp;
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (place(aside)) return aside;
    // Only a taken name leads to the next suffix, "-2" up to "-99".
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> move_aside(const std::string& path, std::string_view what) {
  return under_free_name(path, what, [&](const std::string& aside) {
    // The kernel refuses a taken name within the rename itself, leaving no gap between check and
    // move.
    return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0;
  });
}

std::optional<std::string> copy_aside(const std::string& path, std::string_view what) {
  return under_free_name(path, what, [&](const std::string& aside) {
    std::error_code error;
    if (std::filesystem::copy_file(path, aside, std::filesystem::copy_options::none, error)) {
      return true;
    }
    // The loop reads errno, so a taken name must arrive there as EEXIST to bring the next suffix.
    errno = error.value();
    return false;
  });
}

}  // namespace vorn
