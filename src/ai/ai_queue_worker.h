// The AI queue worker: the one long-lived consumer of the AI job channel. For each job it
// makes sure the photo's image embedding is stored, runs the tag pass for tagging jobs,
// records the outcome in the photo's AI progress code, retries failed attempts with growing
// pauses and reports the queue's progress with "ai-queue-status".
//
// When the channel runs empty while photos still wait for the AI (progress code 0), the worker
// queues the next page of them itself: the channel holds only 1000 jobs and its producers drop
// what does not fit, so without this a large new folder would mostly stay unembedded until
// some later start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_channel.h"
#include "ai/engine_slot.h"
#include "ai/tag_cache.h"
#include "db/database.h"
#include "utils/events.h"
#include "utils/result.h"
#include "utils/sleeper.h"

namespace vorn {

inline constexpr std::chrono::milliseconds kTagReadyPoll{100};
inline constexpr std::chrono::milliseconds kEngineWaitPause{5000};
inline constexpr std::chrono::milliseconds kAfterJobPause{100};
inline constexpr std::chrono::milliseconds kStatusInterval{300};
// The pauses after the first, second and third failed attempt; the fourth failure is final.
inline constexpr std::chrono::seconds kRetryPauses[] = {std::chrono::seconds(1),
                                                        std::chrono::seconds(5),
                                                        std::chrono::seconds(10)};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct AiQueueWorkerInputs {
  std::shared_ptr<EventSink> events;  // may be null: no status events
  std::shared_ptr<Database> db;
  std::shared_ptr<EngineSlot> engine;
  std::shared_ptr<TagCache> tag_cache;
  std::shared_ptr<std::atomic<bool>> tag_ready;
  std::shared_ptr<std::atomic<uint64_t>> queue_generation;
  // How the worker queues waiting photos itself once the channel is empty; empty: never. It
  // is asked afresh for each job, so the worker keeps no sending end of its own.
  std::function<SendOutcome(AiJob&)> send_own;
  ImageEncoder embed = engine_image_encoder();
  Sleeper sleep = sleep_on_this_thread;
  SteadyClock now = std::chrono::steady_clock::now;
};

// Runs the worker on the calling thread until the channel reports closed: before tag_ready
// while waiting for it, when receiving, or while waiting for an engine. Never fails.
void ai_queue_worker(AiJobReceiver receiver, AiQueueWorkerInputs inputs);

// ai_queue_worker on a detached thread of its own, so inference never runs on the async
// runtime. Fails only when no thread can be made.
Result<void> start_ai_queue_worker(AiJobReceiver receiver, AiQueueWorkerInputs inputs);

// "{name}={score:.3}" of the first `count` matches (all when fewer).
std::vector<std::string> format_tag_matches(
    const std::vector<std::pair<std::string, float>>& matches, std::size_t count);
// "{name}:{threshold_text}" of every entry, in order.
std::vector<std::string> format_tag_thresholds(const std::vector<TagCacheEntry>& entries);

}  // namespace vorn
