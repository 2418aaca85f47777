// The one road of a library scan: scan some library folders, tell the page, queue what changed
// for the AI, rebuild the watcher, and start the passes that follow (thumbnail prewarm, lens
// backfill). The start-up scan, "scan_folders", "add_folder" and the watcher's rescans all go
// this way; ScanFollowUp names where they differ.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_channel.h"
#include "db/database.h"
#include "db/records.h"
#include "utils/events.h"
#include "utils/json.h"
#include "utils/runtime.h"
#include "watcher/folder_watcher.h"

namespace vorn {

// What scanning and the passes after it work with: copies of the program's shared cells.
struct LibraryServices {
  std::filesystem::path data_dir;  // skipped by every scan, never watched
  std::shared_ptr<Database> db;
  AiJobSender ai_jobs;
  std::shared_ptr<std::atomic<uint64_t>> queue_generation;
  std::shared_ptr<EventSink> events;  // null: no event is sent
  std::shared_ptr<WatcherCell> watcher;
  // Runs the watcher's debounce and rescans; null: the watcher is never rebuilt.
  // REQUIRES: outlives every rescan.
  Runtime* runtime = nullptr;
};

// One folder to scan: its id and the path it is read from (its display path, or the text the
// user gave when it is added).
struct FolderToScan {
  int64_t id = 0;
  std::string path;
};

// The library's folders in the order given (newest first, as Database::get_folders reads them).
std::vector<FolderToScan> folders_to_scan(const std::vector<FolderRecord>& folders);

// Folders scanned between two "scan-progress" events.
inline constexpr std::size_t kScanProgressGroup = 2;
// Photos still waiting for the AI that the start-up scan queues after the changed ones.
inline constexpr int64_t kStartupPendingLimit = 5000;

enum class CompleteEvent {
  kNone,       // "add_folder" answers with the folder's id instead
  kEmptyList,  // the start-up scan and the watcher: the page reloads everything
  kResults,    // "scan_folders": the [folder id, changed, deleted] of every folder scanned
};

enum class WatcherRebuild {
  kNever,  // the start-up scan (setup starts the watcher) and the watcher's own rescans
  // A scan that changed nothing keeps the set in service, unless it no longer matches the
  // folders on disk (one missing at the last start is back): no costly rebuild otherwise.
  kWhenChanged,
  kAlways,  // a folder new to the library
};

// Where the four scanners differ.
struct ScanFollowUp {
  // "scan-progress" with the results so far after every kScanProgressGroup folders and after
  // the last one.
  bool report_progress = false;
  // Sent once the scans are done, before any AI job is queued, so the page reloads what the
  // scans wrote at once.
  CompleteEvent complete = CompleteEvent::kEmptyList;
  // After the changed photos, queue up to kStartupPendingLimit photos still waiting for the AI
  // (logging "enqueueing {} files for AI processing").
  bool queue_pending = false;
  // The thumbnail prewarm; the lens backfill starts after every scan. The watcher's rescans
  // start only the backfill.
  bool prewarm_thumbnails = true;
  WatcherRebuild rebuild_watcher = WatcherRebuild::kNever;
  // Logs one folder's failed scan; the folder's results are left out.
  std::function<void(const FolderToScan& folder, const std::string& error)> log_failure;
  // False: a failed scan ends the road there, with nothing queued, started or sent.
  bool follow_up_after_failure = true;
  // Runs once the watcher is rebuilt, right before the passes start: they read the whole
  // library at once, and a library call made after them waits its turn behind those reads.
  std::function<void()> before_passes = nullptr;
};

struct ScanReport {
  // [folder id, changed, deleted] of every folder scanned, followed by the number of
  // directories that could not be read when there are any.
  Json results = Json::array();
  std::vector<std::string> failures;  // "{path}: {error}" of every folder whose scan failed
  // Rows were written or deleted; a failed scan counts, since batches before the failure stay.
  bool library_changed = false;
  std::size_t queued = 0;  // AI jobs the channel took
};

// Scans `folders` in order from their paths (skipping the data folder) and follows up as
// `follow_up` says; AI jobs carry `generation`, read before the scans by the caller, so a
// folder removed meanwhile has its jobs dropped by the AI worker. Jobs go out without waiting
// and stop at the first the channel refuses: what is not sent stays pending in the library
// for the AI queue worker. Blocks for the scans; the passes run on threads of their own.
ScanReport scan_library_folders(const LibraryServices& services,
                                const std::vector<FolderToScan>& folders, uint64_t generation,
                                const ScanFollowUp& follow_up);

// True while folder `id` is a library folder; an unreadable answer counts as yes, so the
// caller goes on and its scan reports the database's error itself.
bool still_in_library(Database& db, int64_t id);

// Rebuilds the watcher from the library's folder list as it is now, its rescans going the
// road above. Does nothing without a runtime.
void restart_watcher(const LibraryServices& services);

// The rescan the watcher runs 3 s after a folder's last change: skipped when the folder has
// left the library since (a stale rescan must not scan its tree back in); otherwise logs
// "debounced scan for {key}" and scans the folder from its display path. A failed scan is
// logged ("scan error {key}: {}") and ends it there; else "scan-complete" goes out with an
// empty list, the changed files are queued (logged with their number when there are any) and
// the EXIF backfill starts.
RescanFolder library_rescan(const LibraryServices& services);

}  // namespace vorn
