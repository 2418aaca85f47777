// The jobs that turn library rows into AI jobs: after every scan (library/scan_pipeline.h)
// and for "run_ai_tagging". Indexing jobs never wait on the AI job channel: what a full
// channel refuses stays pending in the library (ai_processed 0), and the AI queue worker
// queues it itself once the channel has run empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_channel.h"
#include "db/database.h"
#include "utils/result.h"
#include "utils/sleeper.h"

namespace vorn {

// Rows per page of the tagging enqueue.
inline constexpr int64_t kPendingPageSize = 5000;
// Pause before a tagging job refused by a full channel is sent again.
inline constexpr std::chrono::milliseconds kFullChannelRetry{100};

// Sends one indexing job per photo in order (its display path, no tag filter, `generation`,
// tagging off) without waiting, and stops at the first job the channel refuses: what is not
// sent stays pending in the library for the AI queue worker to fetch itself. Returns the
// number of jobs the channel took.
std::size_t enqueue_photos(const std::vector<Database::PendingPhoto>& photos, AiJobSender& sender,
                           uint64_t generation);

// The blocking job of "run_ai_tagging": sends one tagging job (limited to `tag_names` when
// given) per photo lacking a link to some custom tag, paging by the last id seen. A full
// channel is retried after kFullChannelRetry through `sleep` for as long as it takes; a
// closed one ends the run with a warning. Returns the number of jobs sent, or the error text
// of a failed page read (jobs sent before it stay queued).
Result<uint64_t> ai_tagging_enqueue_worker(const std::optional<std::vector<std::string>>& tag_names,
                                           Database& db, AiJobSender& sender, uint64_t generation,
                                           const Sleeper& sleep = sleep_on_this_thread);

}  // namespace vorn
