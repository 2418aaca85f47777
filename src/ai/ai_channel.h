// The AI job channel: the one bounded FIFO between everything that finds photos and the single
// AI queue worker. Producers never wait on it: a send either takes the job, or hands it back
// because the channel is full or nobody receives any more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace vorn {

// One photo for the AI queue worker.
struct AiJob {
  std::string path;  // display path: the worker opens the image by it
  // Custom-tag names the tag pass is limited to; absent means every tag, empty means none.
  std::optional<std::vector<std::string>> tags;
  int64_t file_id = 0;
  // AppState::queue_generation as the producer read it once for its whole batch.
  uint64_t generation = 0;
  bool tagging = false;  // run the tag pass after the embedding step
};

inline constexpr std::size_t kAiChannelCapacity = 1000;

// A job whose generation is older than the counter was queued before a folder was removed;
// the worker drops it unprocessed. Newer or equal generations are processed.
inline bool is_stale_job(const AiJob& job, uint64_t current_generation) {
  return job.generation < current_generation;
}

enum class SendOutcome { kSent, kFull, kClosed };

// "no available capacity" for kFull, "channel closed" for kClosed, "" for kSent.
std::string_view send_refusal_text(SendOutcome outcome);

namespace detail {
struct AiChannelCore;
}

// A sending end. Copies are further sending ends of the same channel; the receiver sees the
// channel closed once every sending end is gone. A default-constructed sender belongs to no
// channel and refuses every job as closed. Thread-safe: any thread may send at any time.
class AiJobSender {
 public:
  AiJobSender() = default;
  AiJobSender(const AiJobSender& other);
  AiJobSender& operator=(const AiJobSender& other);
  AiJobSender(AiJobSender&& other) noexcept;
  AiJobSender& operator=(AiJobSender&& other) noexcept;
  ~AiJobSender();

  // Never blocks. On kSent the job was moved into the channel; on kFull (every slot taken) or
  // kClosed (the receiving end is gone) `job` is left untouched for the caller.
  SendOutcome try_send(AiJob& job);

 private:
  friend std::pair<AiJobSender, class AiJobReceiver> make_ai_channel(std::size_t);
  explicit AiJobSender(std::shared_ptr<detail::AiChannelCore> core);
  void release();

  std::shared_ptr<detail::AiChannelCore> core_;
};

// The one receiving end; move-only. Destroying it closes the channel for the senders and drops
// the jobs still waiting.
class AiJobReceiver {
 public:
  using Handler = std::function<void(std::optional<AiJob>)>;

  AiJobReceiver(AiJobReceiver&&) noexcept = default;
  AiJobReceiver& operator=(AiJobReceiver&& other) noexcept;
  AiJobReceiver(const AiJobReceiver&) = delete;
  AiJobReceiver& operator=(const AiJobReceiver&) = delete;
  ~AiJobReceiver();

  // Waits without blocking a thread: `handler` runs on `executor` with the oldest job, or with
  // nullopt once every sending end is gone and no job is left. The job is taken out of the
  // channel before the handler is posted, so its slot is free again at once.
  // REQUIRES: no other async_receive of this receiver is still waiting.
  void async_receive(const asio::any_io_executor& executor, Handler handler);
  // The oldest job if one is waiting; never waits.
  std::optional<AiJob> try_receive();
  // True when no sending end is left.
  bool is_closed() const;
  // Jobs waiting right now.
  std::size_t size() const;

 private:
  friend std::pair<AiJobSender, AiJobReceiver> make_ai_channel(std::size_t);
  explicit AiJobReceiver(std::shared_ptr<detail::AiChannelCore> core) : core_(std::move(core)) {}
  void close();

  std::shared_ptr<detail::AiChannelCore> core_;
};

// A new channel with `capacity` slots (at least 1), its first sending end and its receiver.
std::pair<AiJobSender, AiJobReceiver> make_ai_channel(std::size_t capacity = kAiChannelCapacity);

}  // namespace vorn
