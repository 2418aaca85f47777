// Starting a helper program (an opener such as xdg-open) and hearing how it ended, without
// letting a helper that stays open hold the caller.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "utils/result.h"

namespace vorn {

// Starts argv[0] (searched on PATH, no shell) with the other arguments and waits up to `wait`
// for it to end. Fails with "{program} exited with status {n}" or "{program} was killed by
// signal {n}" when it ends otherwise than with status 0, and with the system's text when it
// cannot be started. A program still running when the wait is over has started and counts as
// success; it runs on and is reaped when it ends. Safe on any thread but the GTK main thread
// (it runs a main context of its own while it waits).
// REQUIRES: argv is not empty.
Result<void> run_awaiting_exit(const std::vector<std::string>& argv,
                               std::chrono::milliseconds wait);

}  // namespace vorn
