/*
 * Runs work on detached threads and keeps a shared count of them, which a caller can wait on
 * before the process ends. The spawner raises the count, a guard object inside the thread lowers
 * it once work is over and wakes the waiters, and the wait succeeds at zero.
 */
#include "utils/detached_thread.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/mutex.h"

namespace vorn {
namespace {

struct RunningThreads {
  Mutex mutex;
  CondVar ended;
  int count GUARDED_BY(mutex) = 0;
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
    // Counted before the thread exists: if the thread counted itself, a waiter could see zero
    // before it had started.
    const MutexLock lock(running.mutex);
    ++running.count;
  }
  try {
    std::thread([work = std::move(work), &running] {
      struct EndsOnExit {
        RunningThreads& running;
        ~EndsOnExit() {
          const MutexLock lock(running.mutex);
          --running.count;
          running.ended.notify_all();
        }
      } ends{running};
      work();
    }).detach();
  } catch (const std::system_error& error) {
    // No thread was created to run the guard, so its count is taken back here.
    const MutexLock lock(running.mutex);
    --running.count;
    return make_error(std::string("failed to spawn thread: ") + error.what());
  }
  return {};
}

bool wait_for_detached_threads(std::chrono::milliseconds limit) {
  RunningThreads& running = running_threads();
  MutexLock lock(running.mutex);
  return running.ended.wait_for(lock, limit,
                                [&]() REQUIRES(running.mutex) { return running.count == 0; });
}

}  // namespace vorn
