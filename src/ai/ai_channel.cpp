/*
 * Passes jobs from many senders to one receiver through a shared core whose mutable state is
 * guarded by one mutex. A send goes straight to a waiting receive if there is one, and otherwise
 * into the queue while a slot is free. A receive takes the oldest queued job at once, or stays
 * registered until a send or the last sender's release completes it. Either end may go first,
 * since each holds the core by shared pointer.
 */
#include "ai/ai_channel.h"

#include <algorithm>
#include <deque>

#include <asio/post.hpp>

#include "utils/mutex.h"

namespace vorn {

namespace detail {

struct AiChannelCore {
  explicit AiChannelCore(std::size_t slots) : capacity(slots) {}

  const std::size_t capacity;
  mutable Mutex mutex;
  std::deque<AiJob> jobs GUARDED_BY(mutex);
  // Counts the sender objects that hold this core; a moved-from sender no longer counts.
  std::size_t senders GUARDED_BY(mutex) = 0;
  bool receiver_alive GUARDED_BY(mutex) = true;
  // The receiver's pending async_receive, if any.
  std::optional<asio::any_io_executor> waiting_executor GUARDED_BY(mutex);
  AiJobReceiver::Handler waiting_handler GUARDED_BY(mutex);

  // Hands `job` to the waiting receive outside any slot. REQUIRES: a receive is waiting.
  void deliver(std::optional<AiJob> job) REQUIRES(mutex) {
    asio::any_io_executor executor = std::move(*waiting_executor);
    waiting_executor.reset();
    // Posted, not called: the caller holds the mutex here, and a handler that asks for the next
    // job would lock it again.
    asio::post(executor, [handler = std::move(waiting_handler), job = std::move(job)]() mutable {
      handler(std::move(job));
    });
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    waiting_handler = nullptr;
  }
};

}  // namespace detail

std::string_view send_refusal_text(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::kFull: return "no available capacity";
    case SendOutcome::kClosed: return "channel closed";
    case SendOutcome::kSent: break;
  }
  return "";
}

AiJobSender::AiJobSender(std::shared_ptr<detail::AiChannelCore> core) : core_(std::move(core)) {
  const MutexLock lock(core_->mutex);
  ++core_->senders;
}

AiJobSender::AiJobSender(const AiJobSender& other) : core_(other.core_) {
  if (!core_) return;
  const MutexLock lock(core_->mutex);
  ++core_->senders;
}

AiJobSender& AiJobSender::operator=(const AiJobSender& other) {
  // The temporary is counted before the old core is released, so assigning between two senders of
  // one channel takes the count 2, 3, 2 and never reports a close.
  if (this != &other) *this = AiJobSender(other);
  return *this;
}

AiJobSender::AiJobSender(AiJobSender&& other) noexcept : core_(std::move(other.core_)) {}

AiJobSender& AiJobSender::operator=(AiJobSender&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

AiJobSender::~AiJobSender() { release(); }

void AiJobSender::release() {
  if (!core_) return;
  // Emptying the member makes a second release a no-op. The local is declared before the lock, so
  // the mutex is unlocked before the core can be freed.
  std::shared_ptr<detail::AiChannelCore> core = std::move(core_);
  const MutexLock lock(core->mutex);
  // The last sending end gone: a receive still waiting will never get a job.
  if (--core->senders == 0 && core->jobs.empty() && core->waiting_executor) {
    core->deliver(std::nullopt);
  }
}

SendOutcome AiJobSender::try_send(AiJob& job) {
  if (!core_) return SendOutcome::kClosed;
  const MutexLock lock(core_->mutex);
  if (!core_->receiver_alive) return SendOutcome::kClosed;
  if (core_->waiting_executor) {
    // A waiting receive implies an empty queue, so handing the job over keeps FIFO order.
    core_->deliver(std::move(job));
    return SendOutcome::kSent;
  }
  // Returns before the move, so the caller keeps its job intact.
  if (core_->jobs.size() >= core_->capacity) return SendOutcome::kFull;
  core_->jobs.push_back(std::move(job));
  return SendOutcome::kSent;
}

AiJobReceiver& AiJobReceiver::operator=(AiJobReceiver&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

AiJobReceiver::~AiJobReceiver() { close(); }

void AiJobReceiver::close() {
  if (!core_) return;
  std::shared_ptr<detail::AiChannelCore> core = std::move(core_);
  // Destroyed after the lock is released: a job or handler may own a sender, whose release
  // takes the same lock.
  std::deque<AiJob> dropped;
  Handler dropped_handler;
  const MutexLock lock(core->mutex);
  core->receiver_alive = false;
  dropped.swap(core->jobs);
  dropped_handler = std::move(core->waiting_handler);
  core->waiting_executor.reset();
}

void AiJobReceiver::async_receive(const asio::any_io_executor& executor, Handler handler) {
  const MutexLock lock(core_->mutex);
  // Registered first so that a queued job, a closed channel and a later send all complete through
  // the same deliver. Queued jobs are checked before the sender count, so they drain before
  // nullopt is given.
  core_->waiting_executor = executor;
  core_->waiting_handler = std::move(handler);
  if (!core_->jobs.empty()) {
    AiJob job = std::move(core_->jobs.front());
    core_->jobs.pop_front();
    core_->deliver(std::move(job));
  } else if (core_->senders == 0) {
    core_->deliver(std::nullopt);
  }
}

std::optional<AiJob> AiJobReceiver::try_receive() {
  const MutexLock lock(core_->mutex);
  if (core_->jobs.empty()) return std::nullopt;
  AiJob job = std::move(core_->jobs.front());
  core_->jobs.pop_front();
  return job;
}

bool AiJobReceiver::is_closed() const {
  const MutexLock lock(core_->mutex);
  // Jobs may still be queued when this is true.
  return core_->senders == 0;
}

std::size_t AiJobReceiver::size() const {
  const MutexLock lock(core_->mutex);
  return core_->jobs.size();
}

std::pair<AiJobSender, AiJobReceiver> make_ai_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::AiChannelCore>(std::max<std::size_t>(capacity, 1));
  return {AiJobSender(core), AiJobReceiver(core)};
}

}  // namespace vorn
