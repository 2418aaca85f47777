#include "utils/detached_thread.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vorn {

Result<void> spawn_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    return make_error(std::string("failed to spawn thread: ") + error.what());
  }
  return {};
}

}  // namespace vorn
