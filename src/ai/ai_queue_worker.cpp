/*
 * Takes jobs one at a time from a channel and, with the engine locked, brings each photo's
 * embedding, tags and progress code in the database up to date. After a job comes a pause, then a
 * refill of the channel if it has run empty, then a status event; the refill goes first so that
 * the status counts the jobs it added. Failed attempts go round a retry loop, and ids that use up
 * their attempts are remembered so that the refill passes over them. One object, used by a single
 * thread, holds the state between jobs.
 */
#include "ai/ai_queue_worker.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <optional>
#include <unordered_set>

#include "ai/similarity.h"
#include "db/sort_orders.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

namespace {

constexpr std::size_t kLoggedMatches = 5;
constexpr uint64_t kProgressLogInterval = 20;
// One more than the pauses, as no pause follows the last failure: three pauses give four attempts.
constexpr std::size_t kMaxFailures = std::size(kRetryPauses) + 1;

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += ", ";
    text += texts[i];
  }
  return text;
}

class Worker {
 public:
  // The last status is set one second back, further than kStatusInterval, so the first report is
  // not held back.
  Worker(AiJobReceiver& receiver, AiQueueWorkerInputs& in)
      : receiver_(receiver),
        in_(in),
        db_(*in.db),
        last_status_(in.now() - std::chrono::seconds(1)) {}

  void run() {
    while (!in_.tag_ready->load(std::memory_order_acquire)) {
      if (receiver_.is_closed()) return;
      in_.sleep(kTagReadyPoll);
    }
    for (;;) {
      std::optional<AiJob> job = receive();
      if (!job) return;
      if (is_stale_job(*job, in_.queue_generation->load())) continue;
      if (!wait_for_engine()) return;
      tagging_ = job->tagging;
      run_attempts(*job);
      in_.sleep(kAfterJobPause);
      if (++done_ % kProgressLogInterval == 0) {
        log_info(log_target::kAiQueue, "AI queue: {} files processed", done_);
      }
      queue_waiting_photos();
      report_status();
    }
  }

 private:
  // Blocks this thread until a job comes, or nullopt once the channel is closed and empty.
  std::optional<AiJob> receive() {
    std::optional<AiJob> job;
    // Running out of work stops the context, and run() on a stopped one returns at once, so each
    // call restarts it first. The guard then keeps run() waiting until the handler has stored the
    // job and let go of the guard.
    io_.restart();
    auto work = asio::make_work_guard(io_);
    receiver_.async_receive(io_.get_executor(), [&](std::optional<AiJob> received) {
      job = std::move(received);
      work.reset();
    });
    io_.run();
    return job;
  }

  // False when the channel closed while no engine was there.
  bool wait_for_engine() {
    for (;;) {
      if (in_.engine->has_engine()) return true;
      if (receiver_.is_closed()) return false;
      in_.sleep(kEngineWaitPause);
    }
  }

  void run_attempts(const AiJob& job) {
    for (std::size_t failures = 0;;) {
      Result<void> outcome = locked_attempt(job);
      if (outcome) return;
      if (++failures == kMaxFailures) {
        log_error(log_target::kAiQueue, "AI task failed permanently for file {} ({}): {}",
                  job.file_id, job.path, outcome.error());
        // Its progress code stays 0: keep it out of the refill, or it would fail forever.
        failed_for_good_.insert(job.file_id);
        return;
      }
      // failures is 1 to 3 here, so the index stays within 0 to 2: the first failure waits 1
      // second, the third 10.
      const std::chrono::seconds pause = kRetryPauses[failures - 1];
      log_warn(log_target::kAiQueue, "AI task failed (attempt {}) for {}: {}; retrying in {}s",
               failures, job.path, outcome.error(), pause.count());
      in_.sleep(pause);
    }
  }

  // The engine lock is held for the whole attempt and released before any pause.
  Result<void> locked_attempt(const AiJob& job) {
    EngineSlot::Guard guard = in_.engine->lock();
    Engine* engine = guard.engine();
    // The slot is never emptied once filled, so this only guards against misuse.
    if (engine == nullptr) return make_error("AI engine not ready");
    return attempt(*engine, job);
  }

  // The progress code is written last, so an attempt that fails earlier does not mark the photo as
  // done. The embedding is stored before tagging: if only the tag pass fails, the next attempt can
  // find it in the database and need not run the encoder again.
  Result<void> attempt(Engine& engine, const AiJob& job) {
    std::optional<std::vector<float>> made;
    Result<bool> has = db_.has_embedding(job.file_id);
    if (!has.ok() || !*has) {  // an unreadable answer only costs one more embedding
      Result<std::vector<float>> embedding = in_.embed(engine, job.path);
      if (!embedding) {
        // Its "embed_image failed" line is a debug record, which this program never writes.
        // A later job for the photo tries again; this one is not retried.
        return db_.set_ai_processed(job.file_id, AiProgress::kDoneWithoutEmbedding);
      }
      if (Result<void> stored = db_.set_embedding(job.file_id, *embedding); !stored) return stored;
      made = std::move(embedding).value();
    }
    if (job.tagging) {
      if (Result<void> tagged = tag_pass(engine, job, std::move(made)); !tagged) return tagged;
    }
    return db_.set_ai_processed(job.file_id, AiProgress::kDoneWithEmbedding);
  }

  // Tries the cheapest source first: the vector made in this attempt, then the stored one, then a
  // new run of the encoder if the database holds none.
  Result<std::vector<float>> photo_embedding(Engine& engine, const AiJob& job,
                                             std::optional<std::vector<float>> made) {
    if (made) return std::move(*made);
    Result<std::optional<std::vector<float>>> stored = db_.get_embedding(job.file_id);
    if (!stored) return std::move(stored).take_error();
    if (*stored) return std::move(**stored);
    return in_.embed(engine, job.path);  // used for this pass only, not stored
  }

  Result<void> tag_pass(Engine& engine, const AiJob& job, std::optional<std::vector<float>> made) {
    std::vector<TagCacheEntry> entries = in_.tag_cache->snapshot();
    if (job.tags) entries = filter_tags_by_name(std::move(entries), *job.tags);
    // Nothing to match counts as success, so the job still ends as done with its embedding, and an
    // earlier "unknown" tag is left in place. The log line is written once per worker.
    if (entries.empty()) {
      if (!no_tags_shown_) {
        log_info(log_target::kAiQueue, "AI tagging: no tags defined — nothing to match");
        no_tags_shown_ = true;
      }
      return {};
    }
    // Taken off before matching, so that an old "unknown" does not stay beside real matches; it is
    // put back below if nothing matches.
    if (Result<void> removed = db_.remove_unknown_tag(job.file_id); !removed) return removed;
    Result<std::vector<float>> embedding = photo_embedding(engine, job, std::move(made));
    if (!embedding) return std::move(embedding).take_error();

    std::vector<std::pair<std::string, float>> matches;
    for (const TagCacheEntry& entry : entries) {
      const float score = dot_product(*embedding, entry.embedding);
      // A NaN score compares false, so it never matches.
      if (static_cast<double>(score) > entry.threshold) matches.emplace_back(entry.name, score);
    }
    sort_tag_scores(matches);
    if (matches.empty()) {
      if (Result<void> written =
              db_.add_file_tags(job.file_id, {{"unknown", 1.0f}}, TagSource::kAi);
          !written) {
        return written;
      }
      log_info(log_target::kAiQueue, "tag {} {}: no match (best {:.3f}, tags [{}]) -> unknown",
               job.file_id, job.path, best_similarity(entries, *embedding),
               joined(format_tag_thresholds(entries)));
      return {};
    }
    log_info(log_target::kAiQueue, "tag {} {}: {}", job.file_id, job.path,
             joined(format_tag_matches(matches, kLoggedMatches)));
    return db_.add_file_tags(job.file_id, matches, TagSource::kAi);
  }

  // Runs after the job's attempts, so a photo whose outcome was just recorded no longer counts as
  // waiting, and only on an empty channel, so that photos still queued are not added twice.
  void queue_waiting_photos() {
    if (!in_.send_own || receiver_.size() > 0) return;
    // Photos that failed for good are still waiting; ask for enough rows past them.
    Result<std::vector<Database::PendingPhoto>> waiting = db_.get_ai_pending(
        static_cast<int64_t>(kAiChannelCapacity + failed_for_good_.size()));
    if (!waiting) {
      log_warn(log_target::kAiQueue, "AI queue: reading the waiting photos failed: {}",
               waiting.error());
      return;
    }
    const uint64_t generation = in_.queue_generation->load();
    for (const Database::PendingPhoto& photo : *waiting) {
      if (failed_for_good_.contains(photo.id)) continue;
      AiJob job{photo.path, std::nullopt, photo.id, generation, false};
      // Any outcome but kSent ends the round; the photos left over are still waiting in the
      // database for a later one.
      if (in_.send_own(job) != SendOutcome::kSent) break;
    }
  }

  void report_status() {
    const std::size_t remaining = receiver_.size();
    const auto now = in_.now();
    // An empty channel is reported at once, otherwise events are at least 300 ms apart: after one
    // at 0 ms, a job ending at 150 ms is skipped and one ending at 300 ms is reported.
    if (remaining != 0 && now - last_status_ < kStatusInterval) return;
    last_status_ = now;
    if (!in_.events) return;
    Json status = Json::object();
    status["done"] = done_;
    status["remaining"] = remaining;
    status["tagging"] = tagging_;
    in_.events->emit("ai-queue-status", status);
  }

  AiJobReceiver& receiver_;
  AiQueueWorkerInputs& in_;
  Database& db_;
  asio::io_context io_{1};
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point last_status_;
  bool no_tags_shown_ = false;
  bool tagging_ = false;
  // Kept in memory only, so a new worker tries these photos again.
  std::unordered_set<int64_t> failed_for_good_;
};

}  // namespace

std::vector<std::string> format_tag_matches(
    const std::vector<std::pair<std::string, float>>& matches, std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < matches.size() && i < count; ++i) {
    texts.push_back(fmt::format("{}={:.3f}", matches[i].first, matches[i].second));
  }
  return texts;
}

std::vector<std::string> format_tag_thresholds(const std::vector<TagCacheEntry>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const TagCacheEntry& entry : entries) {
    texts.push_back(entry.name + ":" + threshold_text(entry.threshold));
  }
  return texts;
}

void ai_queue_worker(AiJobReceiver receiver, AiQueueWorkerInputs inputs) {
  Worker(receiver, inputs).run();
}

Result<void> start_ai_queue_worker(AiJobReceiver receiver, AiQueueWorkerInputs inputs) {
  struct Owned {
    AiJobReceiver receiver;
    AiQueueWorkerInputs inputs;
  };
  // The worker holds only references, so the thread's function shares ownership of both objects
  // and keeps them alive until run() returns.
  auto owned = std::make_shared<Owned>(Owned{std::move(receiver), std::move(inputs)});
  return spawn_detached_thread([owned] { Worker(owned->receiver, owned->inputs).run(); });
}

}  // namespace vorn
