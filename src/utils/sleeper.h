// The pause of the program's retry and back-off loops, passed in as a function so that tests
// can record the pauses instead of waiting them out.
#pragma once

#include <chrono>
#include <functional>

namespace vorn {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The real pause: std::this_thread::sleep_for.
void sleep_on_this_thread(std::chrono::milliseconds duration);

}  // namespace vorn
