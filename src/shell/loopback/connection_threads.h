// The threads the loopback server answers its connections on: one thread per connection, so
// open event streams and slow or idle clients never leave a command waiting for a thread, as
// they would in a fixed pool where each of them holds a worker for as long as it lasts.
//
// Each connection must send its whole request (headers and body) within the request deadline;
// the server's read timeout only bounds the pause between two reads, so a client sending a byte
// every few seconds would otherwise hold its thread, and a few hundred such clients every slot.
// A connection past its deadline has its socket shut down, which ends it; its answer, however
// long its command takes, is not limited.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "utils/mutex.h"

namespace vorn {

// At most this many connections are served at once; the next waits in the listen backlog.
// Far above what a page and its tests open, and a bound on the threads a local client can
// make the server start.
inline constexpr std::size_t kMaxLoopbackConnections = 256;
// Far above what a request from this machine takes, even a body of the largest size taken.
inline constexpr std::chrono::seconds kRequestDeadline{10};

struct ConnectionLimits {
  std::size_t max_connections = kMaxLoopbackConnections;
  std::chrono::milliseconds request_deadline = kRequestDeadline;  // zero: none
  // The server's port: a new connection's socket is the connected one on this port that no
  // running connection has (the server hands the queue a connection, not its socket).
  std::uint16_t port = 0;
};

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(ConnectionLimits limits = {});
  ~ConnectionThreads() override;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `connection` on a new thread, first waiting while `limit` connections are running.
  // REQUIRES: called right after the connection was accepted, before the next accept.
  void enqueue(std::function<void()> connection) override;
  // Waits for every connection to end and joins its thread.
  void shutdown() override;

  // Called on a connection's own thread once its request is read whole: its deadline is lifted.
  static void request_read();

 private:
  struct Deadline {
    int fd = -1;
    std::uint64_t inode = 0;
    std::chrono::steady_clock::time_point at;
    bool settled = false;  // read whole, or shut down
  };

  // Joins the threads whose connections have ended.
  void join_finished() REQUIRES(mutex_);
  // The accepted socket of the connection being enqueued.
  std::optional<Deadline> new_socket() const REQUIRES(mutex_);
  // Shuts down the sockets of connections past their deadlines until stopped.
  void watch() EXCLUDES(mutex_);

  const ConnectionLimits limits_;
  Mutex mutex_;
  CondVar changed_;
  std::map<std::thread::id, std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<std::thread::id> finished_ GUARDED_BY(mutex_);
  // By connection number, while it runs.
  std::map<std::uint64_t, Deadline> deadlines_ GUARDED_BY(mutex_);
  std::uint64_t next_connection_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

}  // namespace vorn
