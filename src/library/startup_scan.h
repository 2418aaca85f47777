// The start-up scan: once per run, on its own thread, bring every library folder in step with
// the disk and queue what the AI has not done yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ai/ai_channel.h"
#include "db/database.h"
#include "utils/events.h"
#include "utils/result.h"

namespace vorn {

// Rows of the one pending query after the scans.
inline constexpr int64_t kStartupPendingLimit = 5000;

// Scans every folder (newest first) from its display path, skipping `data_dir`; a failed scan
// is logged as "startup scan {path} failed" and the next folder follows. Then emits
// "scan-complete" with [], queues the changed files, and queues up to kStartupPendingLimit
// photos still waiting for the AI (logging "enqueueing {} files for AI processing"). An
// unreadable folder list counts as none. Jobs the channel refuses are dropped.
void startup_scan_thread(EventSink& app, const std::filesystem::path& data_dir, Database& db,
                         AiJobSender& sender, uint64_t generation);

// startup_scan_thread on a detached thread, then the thumbnail prewarm and the EXIF backfill
// over the library; fails only when no thread can be created.
Result<void> spawn_startup_scan_thread(std::shared_ptr<EventSink> app,
                                       std::filesystem::path data_dir,
                                       std::shared_ptr<Database> db, AiJobSender sender,
                                       uint64_t generation);

}  // namespace vorn
