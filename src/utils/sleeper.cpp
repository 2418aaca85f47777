/*
 * Blocks the calling thread for at least the given duration.
 */
#include "utils/sleeper.h"

#include <thread>

namespace vorn {

void sleep_on_this_thread(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vorn
