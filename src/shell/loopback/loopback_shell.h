// The shell of the loopback development server: no window of its own, the page runs in any
// browser pointed at the server. Events go to every open server-sent-events stream.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/shell.h"
#include "utils/mutex.h"

namespace vorn {

// One open event stream: the events emitted since it subscribed, in emit order, each already
// framed as a server-sent event ("event: NAME\ndata: JSON\n\n").
class EventSubscription {
 public:
  // The next framed event, waiting at most `timeout`; nullopt on time-out or once closed.
  std::optional<std::string> next(std::chrono::milliseconds timeout);
  // Wakes a waiting next(); later events are dropped.
  void close();

 private:
  friend class LoopbackShell;
  void push(const std::string& framed);

  Mutex mutex_;
  CondVar ready_;
  std::deque<std::string> pending_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

class LoopbackShell : public Shell {
 public:
  // Thread-safe; never blocks on a slow reader.
  void emit(std::string_view event, const Json& payload) override;
  // Nothing to open: the server serves the start page to whoever asks. Always succeeds.
  Result<void> open_main_window(const MainWindowOptions& options) override;

  // A stream that receives every event emitted from now on until it is closed.
  std::shared_ptr<EventSubscription> subscribe();

 private:
  Mutex mutex_;
  std::vector<std::weak_ptr<EventSubscription>> subscribers_ GUARDED_BY(mutex_);
};

}  // namespace vorn
