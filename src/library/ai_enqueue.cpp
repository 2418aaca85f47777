#include "library/ai_enqueue.h"

#include <limits>
#include <thread>
#include <utility>

#include "utils/logging.h"

namespace vorn {

std::size_t enqueue_photos(const std::vector<Database::PendingPhoto>& photos, AiJobSender& sender,
                           uint64_t generation) {
  std::size_t sent = 0;
  for (const Database::PendingPhoto& photo : photos) {
    AiJob job{.path = photo.path,
              .tags = std::nullopt,
              .file_id = photo.id,
              .generation = generation,
              .tagging = false};
    // Once the channel refuses, every later send would too: the rest stays pending in the
    // library, where the AI queue worker fetches it as the channel empties.
    if (sender.try_send(job) != SendOutcome::kSent) break;
    ++sent;
  }
  return sent;
}

Result<uint64_t> ai_tagging_enqueue_worker(const std::optional<std::vector<std::string>>& tag_names,
                                           Database& db, AiJobSender& sender, uint64_t generation,
                                           const Sleeper& sleep) {
  uint64_t sent = 0;
  // By the last id seen, not by OFFSET: the AI worker tags photos while this runs, and every
  // photo that leaves the pending set would shift an offset past one that has not been sent.
  int64_t last_id = std::numeric_limits<int64_t>::min();
  while (true) {
    auto page = db.get_custom_tag_pending_after(last_id, kPendingPageSize);
    if (!page) return std::move(page).take_error();
    if (page->empty()) break;
    for (Database::PendingPhoto& row : *page) {
      AiJob job{.path = std::move(row.path),
                .tags = tag_names,
                .file_id = row.id,
                .generation = generation,
                .tagging = true};
      SendOutcome outcome;
      while ((outcome = sender.try_send(job)) == SendOutcome::kFull) sleep(kFullChannelRetry);
      if (outcome == SendOutcome::kClosed) {
        log_warn(log_target::kVorn, "run_ai_tagging: AI queue closed — aborting enqueue");
        return sent;
      }
      ++sent;
      last_id = row.id;
    }
  }
  log_info(log_target::kVorn, "AI tagging: enqueued {} files", sent);
  return sent;
}

}  // namespace vorn
