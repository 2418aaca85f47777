/*
 * Runs each connection on its own thread and, when a deadline and a port are set, one more thread
 * that cuts off connections whose request is late. enqueue() finds the accepted socket, records
 * its deadline and starts the thread; request_read(), called on that thread, lifts the deadline. A
 * thread that ends puts its id in `finished_`, and a later enqueue() or shutdown() joins it. One
 * mutex guards the shared maps, and one condition variable serves the wait for a slot, the wait
 * for the end and the watcher, hence notify_all() throughout.
 */
#include "shell/loopback/connection_threads.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "utils/logging.h"

namespace vorn {

namespace {

// The connection the current thread serves, for request_read().
struct CurrentConnection {
  ConnectionThreads* threads = nullptr;
  std::uint64_t number = 0;
};
// Per thread, so the static request_read() finds its queue and connection without being handed
// either.
thread_local CurrentConnection current_connection;

std::uint16_t local_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // 0 stands for failure and for other address families; it matches no socket, since new_socket()
  // is called only when the watcher runs, which needs a port other than 0.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

struct CloseDir {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Tells an accepted socket from the listening one, which has the same local port but no peer.
bool is_connected(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

}  // namespace

ConnectionThreads::ConnectionThreads(ConnectionLimits limits) : limits_(limits) {
  if (limits_.request_deadline.count() > 0 && limits_.port != 0) {
    watcher_ = std::thread([this] { watch(); });
  }
}

// The order matters: shutdown() waits for the connections while the watcher still runs, so a
// client that stalls in its request is still cut off and cannot hold up the wait. Only then is the
// watcher stopped.
ConnectionThreads::~ConnectionThreads() {
  shutdown();
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void ConnectionThreads::enqueue(std::function<void()> connection) {
  MutexLock lock(mutex_);
  join_finished();
  // Ended threads stay in `threads_` until joined, so they are subtracted: 256 entries with 3
  // finished are 253 running, and a limit of 256 lets the next one in.
  changed_.wait(lock, [this]() REQUIRES(mutex_) {
    return threads_.size() - finished_.size() < limits_.max_connections;
  });
  const std::uint64_t number = next_connection_++;
  if (watcher_.joinable()) {
    // When no socket is found, the connection is served all the same, only without a deadline.
    if (std::optional<Deadline> deadline = new_socket()) {
      deadline->at = std::chrono::steady_clock::now() + limits_.request_deadline;
      deadlines_.emplace(number, *deadline);
      changed_.notify_all();  // the watcher may now have an earlier deadline
    }
  }
  std::thread thread([this, number, connection = std::move(connection)] {
    current_connection = {this, number};
    connection();
    const MutexLock done(mutex_);
    // The entry goes under the same lock that marks the thread finished, so the watcher never sees
    // a deadline of a connection already counted as ended.
    deadlines_.erase(number);
    finished_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  });
  // The thread cannot report itself finished before this entry exists: it needs the lock.
  const std::thread::id id = thread.get_id();
  threads_.emplace(id, std::move(thread));
}

void ConnectionThreads::shutdown() {
  MutexLock lock(mutex_);
  changed_.wait(lock, [this]() REQUIRES(mutex_) { return finished_.size() == threads_.size(); });
  join_finished();
}

// Does nothing on a thread that enqueue() did not start, or for a connection without a deadline.
void ConnectionThreads::request_read() {
  ConnectionThreads* threads = current_connection.threads;
  if (threads == nullptr) return;
  const MutexLock lock(threads->mutex_);
  const auto found = threads->deadlines_.find(current_connection.number);
  if (found != threads->deadlines_.end()) found->second.settled = true;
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

// Searches the process's open descriptors for a connected socket on the server's port whose inode
// no recorded deadline has.
std::optional<ConnectionThreads::Deadline> ConnectionThreads::new_socket() const {
  const std::unique_ptr<DIR, CloseDir> listing(::opendir("/proc/self/fd"));
  if (!listing) return std::nullopt;
  while (const dirent* entry = ::readdir(listing.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end == entry->d_name || *end != '\0') continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    if (local_port(static_cast<int>(fd)) != limits_.port || !is_connected(static_cast<int>(fd))) {
      continue;
    }
    bool running = false;
    for (const auto& [number, deadline] : deadlines_) running |= deadline.inode == info.st_ino;
    if (!running) return Deadline{static_cast<int>(fd), info.st_ino, {}, false};
  }
  return std::nullopt;
}

void ConnectionThreads::watch() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    auto next = std::chrono::steady_clock::time_point::max();
    // Read once per pass, so all deadlines are judged against the same moment.
    const auto now = std::chrono::steady_clock::now();
    for (auto& [number, deadline] : deadlines_) {
      if (deadline.settled) continue;
      if (deadline.at > now) {
        next = std::min(next, deadline.at);
        continue;
      }
      // Settled whether or not the socket is shut down below, so the next pass does not take it up
      // again. The descriptor is shut down but not closed here; closing it is left to the
      // connection's own side.
      deadline.settled = true;
      // The connection still runs (its entry goes when it ends), so the descriptor is still
      // its socket; the inode guards against a number reused all the same.
      struct stat info {};
      if (::fstat(deadline.fd, &info) == 0 && info.st_ino == deadline.inode) {
        ::shutdown(deadline.fd, SHUT_RDWR);
        log_warn(log_target::kVorn, "closed a connection that sent no whole request within {} ms",
                 limits_.request_deadline.count());
      }
    }
    // No open deadline is left, so only a notification can bring new work: a new connection or the
    // stop.
    if (next == std::chrono::steady_clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

}  // namespace vorn
