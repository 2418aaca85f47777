// Relaunching the program in place: the running process is replaced by a fresh start of the
// same executable with the same arguments and environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace vorn {

// The argument vector of the relaunch from the bytes of /proc/self/cmdline (arguments ended by
// NUL bytes; a last one without its NUL counts too). Empty arguments are kept. When there is
// none at all, {"/proc/self/exe"}, so argv[0] is never missing.
std::vector<std::string> relaunch_argv(std::string_view proc_cmdline);

// Replaces the process with /proc/self/exe, the original arguments and the current
// environment. Every descriptor above the standard three is closed at exec, so a listening
// socket or database handle does not leak into the new process. Returns only on failure,
// with the error text; the process is then unchanged but for those close-on-exec marks.
Result<void> relaunch();

}  // namespace vorn
