#include "utils/exit_fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {

void exit_fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  // Background threads still run: ending at once keeps static destructors from racing them.
  std::_Exit(kFatalExitStatus);
}

}  // namespace vorn
