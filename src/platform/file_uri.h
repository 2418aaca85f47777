// file:// URIs of local paths, as the desktop services (file manager, background settings,
// portals, xdg-open) take them. Paths on Linux are bytes, not text, so the URI is built from
// the bytes: a name that is not valid UTF-8 still reaches the service intact.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace vorn {

// "file://" followed by `absolute_path` with every byte percent-encoded (upper-case hex)
// except the unreserved characters A-Z a-z 0-9 - . _ ~ and the separator "/". So a blank is
// "%20", "#" is "%23", "%" is "%25" and the byte 0xFF is "%FF".
// REQUIRES: absolute_path begins with "/".
std::string file_uri(std::string_view absolute_path);

// The path joined to the current directory when it is relative (lexically: "..", links and
// a missing file stay as they are), or the error text when the current directory is unreadable.
// A path holding a NUL byte, which every system call would cut short and so name another file,
// is refused with "the path holds a NUL byte".
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

}  // namespace vorn
