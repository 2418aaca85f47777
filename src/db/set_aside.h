// Moving a damaged companion of the library out of SQLite's way, beside it, under a name that
// says so: never over another file, never by writing a byte of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// "<path>.<what>-<UTC time>", with "-2", "-3" ... when that name is taken.
// Renames `path` to that name; the new name, or nothing when the file is not there or could
// not be moved (errno says why).
std::optional<std::string> move_aside(const std::string& path, std::string_view what);
// Copies `path` to that name, leaving it in place; the copy's name, or nothing on failure.
std::optional<std::string> copy_aside(const std::string& path, std::string_view what);

}  // namespace vorn
