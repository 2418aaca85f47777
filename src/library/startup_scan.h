// The start-up scan: once per run, on its own thread, bring every library folder in step with
// the disk and queue what the AI has not done yet.
#pragma once

#include <cstdint>

#include "library/scan_pipeline.h"
#include "utils/result.h"

namespace vorn {

// Scans every folder (newest first) from its display path; a failed scan is logged as
// "startup scan {path} failed" and the next folder follows. Then emits "scan-complete" with
// [], queues the changed files and up to kStartupPendingLimit photos still waiting for the AI,
// and starts the thumbnail prewarm and the EXIF backfill over the library. An unreadable
// folder list counts as none. The watcher is left to setup.
void startup_scan(const LibraryServices& services, uint64_t generation);

// startup_scan on a detached thread; fails only when no thread can be created.
Result<void> spawn_startup_scan_thread(LibraryServices services, uint64_t generation);

}  // namespace vorn
