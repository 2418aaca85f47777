// The threads the loopback server answers its connections on: one thread per connection, so
// open event streams and slow or idle clients never leave a command waiting for a thread, as
// they would in a fixed pool where each of them holds a worker for as long as it lasts.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

// At most this many connections are served at once; the next waits in the listen backlog.
// Far above what a page and its tests open, and a bound on the threads a local client can
// make the server start.
inline constexpr std::size_t kMaxLoopbackConnections = 256;

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit = kMaxLoopbackConnections) : limit_(limit) {}
  ~ConnectionThreads() override { shutdown(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `connection` on a new thread, first waiting while `limit` connections are running.
  void enqueue(std::function<void()> connection) override;
  // Waits for every connection to end and joins its thread.
  void shutdown() override;

 private:
  // Joins the threads whose connections have ended. REQUIRES: mutex_ held.
  void join_finished();

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace vorn
