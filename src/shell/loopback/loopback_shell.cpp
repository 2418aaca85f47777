#include "shell/loopback/loopback_shell.h"

#include <algorithm>

namespace vorn {

std::optional<std::string> EventSubscription::next(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  ready_.wait_for(lock, timeout, [this]() REQUIRES(mutex_) { return closed_ || !pending_.empty(); });
  if (closed_ || pending_.empty()) return std::nullopt;
  std::string framed = std::move(pending_.front());
  pending_.pop_front();
  return framed;
}

void EventSubscription::close() {
  {
    const MutexLock lock(mutex_);
    closed_ = true;
    pending_.clear();
  }
  ready_.notify_all();
}

void EventSubscription::push(const std::string& framed) {
  {
    const MutexLock lock(mutex_);
    if (closed_) return;
    pending_.push_back(framed);
  }
  ready_.notify_all();
}

void LoopbackShell::emit(std::string_view event, const Json& payload) {
  // Payload text is one line (no indent), as a "data:" field must be; names of the program's own
  // events never hold line breaks. Invalid UTF-8 in a payload (a file name) is replaced rather
  // than failing the emit.
  const std::string framed = "event: " + std::string(event) + "\ndata: " +
                             payload.dump(-1, ' ', false, Json::error_handler_t::replace) +
                             "\n\n";
  const MutexLock lock(mutex_);
  std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : subscribers_) {
    if (auto subscriber = weak.lock()) subscriber->push(framed);
  }
}

Result<void> LoopbackShell::open_main_window(const MainWindowOptions&) { return {}; }

std::shared_ptr<EventSubscription> LoopbackShell::subscribe() {
  auto subscription = std::make_shared<EventSubscription>();
  const MutexLock lock(mutex_);
  subscribers_.push_back(subscription);
  return subscription;
}

}  // namespace vorn
