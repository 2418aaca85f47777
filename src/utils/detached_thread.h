// Background work on its own operating-system thread that nobody joins: it runs to its end
// or until the process exits.
#pragma once

#include <chrono>
#include <functional>

#include "utils/result.h"

namespace vorn {

// Starts `work` on a new detached thread. Fails only when the system cannot create a thread:
// "failed to spawn thread: " and the system's text.
Result<void> spawn_detached_thread(std::function<void()> work);

// Waits until every thread started by spawn_detached_thread has ended, or `limit` has passed;
// true when none is left. A process that ends with such threads still running can have them
// touch its static objects while they are destroyed.
bool wait_for_detached_threads(std::chrono::milliseconds limit);

}  // namespace vorn
