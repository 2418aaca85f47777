#include "shell/loopback/connection_threads.h"

#include <utility>

namespace vorn {

void ConnectionThreads::enqueue(std::function<void()> connection) {
  std::unique_lock lock(mutex_);
  join_finished();
  changed_.wait(lock, [this] { return threads_.size() - finished_.size() < limit_; });
  std::thread thread([this, connection = std::move(connection)] {
    connection();
    std::lock_guard done(mutex_);
    finished_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  });
  // The thread cannot report itself finished before this entry exists: it needs the lock.
  const std::thread::id id = thread.get_id();
  threads_.emplace(id, std::move(thread));
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_.size() == threads_.size(); });
  join_finished();
}

void ConnectionThreads::join_finished() {
  // A finished thread only has to return once it gave up the lock, so joining it here ends.
  for (const std::thread::id id : finished_) {
    const auto found = threads_.find(id);
    found->second.join();
    threads_.erase(found);
  }
  finished_.clear();
}

}  // namespace vorn
