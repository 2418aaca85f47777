// The one way a fatal error ends the program: a failed setup, a shell that cannot start.
#pragma once

#include <string_view>

namespace vorn {

// Every fatal error ends the program with this status.
inline constexpr int kFatalExitStatus = 101;

// Writes `message` and a line feed to the standard error stream and ends the process with
// kFatalExitStatus at once; background threads are not joined.
[[noreturn]] void exit_fatal(std::string_view message);

}  // namespace vorn
