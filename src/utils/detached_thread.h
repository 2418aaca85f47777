// Background work on its own operating-system thread that nobody joins: it runs to its end
// or until the process exits.
#pragma once

#include <functional>

#include "utils/result.h"

namespace vorn {

// Starts `work` on a new detached thread. Fails only when the system cannot create a thread:
// "failed to spawn thread: " and the system's text.
Result<void> spawn_detached_thread(std::function<void()> work);

}  // namespace vorn
