#include "utils/detached_thread.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vorn {
namespace {

struct RunningThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

// Never destroyed: a thread may still end after static destruction began.
RunningThreads& running_threads() {
  static auto* running = new RunningThreads;
  return *running;
}

}  // namespace

Result<void> spawn_detached_thread(std::function<void()> work) {
  RunningThreads& running = running_threads();
  {
    std::lock_guard lock(running.mutex);
    ++running.count;
  }
  try {
    std::thread([work = std::move(work), &running] {
      struct EndsOnExit {
        RunningThreads& running;
        ~EndsOnExit() {
          std::lock_guard lock(running.mutex);
          --running.count;
          running.ended.notify_all();
        }
      } ends{running};
      work();
    }).detach();
  } catch (const std::system_error& error) {
    std::lock_guard lock(running.mutex);
    --running.count;
    return make_error(std::string("failed to spawn thread: ") + error.what());
  }
  return {};
}

bool wait_for_detached_threads(std::chrono::milliseconds limit) {
  RunningThreads& running = running_threads();
  std::unique_lock lock(running.mutex);
  return running.ended.wait_for(lock, limit, [&] { return running.count == 0; });
}

}  // namespace vorn
