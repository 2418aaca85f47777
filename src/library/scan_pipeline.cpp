#include "library/scan_pipeline.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "library/ai_enqueue.h"
#include "library/exif_backfill.h"
#include "library/thumbnail_requests.h"
#include "scanner/folder_scanner.h"
#include "utils/logging.h"

namespace vorn {

namespace {

void emit(const LibraryServices& services, std::string_view event, const Json& payload) {
  if (services.events) services.events->emit(event, payload);
}

}  // namespace

bool still_in_library(Database& db, int64_t id) {
  auto found = db.has_folder(id);
  return !found.ok() || *found;
}

std::vector<FolderToScan> folders_to_scan(const std::vector<FolderRecord>& folders) {
  std::vector<FolderToScan> scans;
  scans.reserve(folders.size());
  for (const FolderRecord& folder : folders) scans.push_back({folder.id, folder.path});
  return scans;
}

ScanReport scan_library_folders(const LibraryServices& services,
                                const std::vector<FolderToScan>& folders, uint64_t generation,
                                const ScanFollowUp& follow_up) {
  Database& db = *services.db;
  ScanReport report;
  std::vector<Database::PendingPhoto> changed;
  // A folder that fails must not cost the others their scan or their follow-up work.
  for (std::size_t index = 0; index < folders.size(); ++index) {
    const FolderToScan& folder = folders[index];
    auto scanned = scan_folder(db, folder.id, folder.path, services.data_dir);
    if (!scanned) {
      if (follow_up.log_failure) follow_up.log_failure(folder, scanned.error());
      report.failures.push_back(folder.path + ": " + scanned.error());
      report.library_changed = true;
    } else {
      Json result = Json::array({folder.id, scanned->changed, scanned->deleted});
      // Only then: a complete scan keeps the triple the page and other callers know.
      if (scanned->gaps != 0) result.push_back(scanned->gaps);
      report.results.push_back(std::move(result));
      report.library_changed =
          report.library_changed || scanned->changed != 0 || scanned->deleted != 0;
      std::move(scanned->upserted.begin(), scanned->upserted.end(), std::back_inserter(changed));
    }
    if (follow_up.report_progress &&
        ((index + 1) % kScanProgressGroup == 0 || index + 1 == folders.size())) {
      emit(services, "scan-progress", report.results);
    }
  }
  if (!report.failures.empty() && !follow_up.follow_up_after_failure) return report;

  if (follow_up.complete == CompleteEvent::kEmptyList) {
    emit(services, "scan-complete", Json::array());
  } else if (follow_up.complete == CompleteEvent::kResults) {
    emit(services, "scan-complete", report.results);
  }

  // The changed photos first, then those still waiting from earlier runs (a changed photo is
  // among them too: it is still waiting).
  if (follow_up.queue_pending) {
    if (auto pending = db.get_ai_pending(kStartupPendingLimit); pending.ok()) {
      log_info(log_target::kVorn, "enqueueing {} files for AI processing", pending->size());
      changed.insert(changed.end(), pending->begin(), pending->end());
    }
  }
  AiJobSender sender = services.ai_jobs;
  report.queued = enqueue_photos(changed, sender, generation);

  // The watcher first: the passes read the whole library as soon as they start, and the
  // watcher's folder list would wait behind them for the connection, and the caller's answer
  // with it.
  if (follow_up.rebuild_watcher == WatcherRebuild::kAlways ||
      (follow_up.rebuild_watcher == WatcherRebuild::kWhenChanged &&
       (report.library_changed || (services.watcher && services.runtime &&
                                   watcher_out_of_step(*services.db, *services.watcher))))) {
    restart_watcher(services);
  }
  if (follow_up.before_passes) follow_up.before_passes();
  // Each pass only fills in what is missing, so runs of earlier scans still going are harmless.
  if (follow_up.prewarm_thumbnails) start_thumbnail_prewarm(services.data_dir, services.db);
  start_exif_backfill(services.db);
  return report;
}

void restart_watcher(const LibraryServices& services) {
  if (!services.runtime) return;
  RescanFolder rescan = library_rescan(services);
  start_watcher({.db = services.db,
                 .data_dir = services.data_dir,
                 .cell = services.watcher,
                 .scheduler = make_runtime_scheduler(*services.runtime),
                 .rescan = std::move(rescan)});
}

RescanFolder library_rescan(const LibraryServices& services) {
  // A rescan never rebuilds the watcher, and holding the watcher's cell would have the watched
  // set own itself through its dispatcher's rescan.
  LibraryServices rescan_services = services;
  rescan_services.watcher = nullptr;
  rescan_services.runtime = nullptr;
  return [services = std::move(rescan_services)](const WatchedFolder& folder) {
    if (!still_in_library(*services.db, folder.id)) return;
    log_info(log_target::kWatcher, "debounced scan for {}", folder.key);
    const ScanFollowUp follow_up{
        .complete = CompleteEvent::kEmptyList,
        .prewarm_thumbnails = false,
        .log_failure =
            [&folder](const FolderToScan&, const std::string& error) {
              log_error(log_target::kWatcher, "scan error {}: {}", folder.key, error);
            },
        .follow_up_after_failure = false,
    };
    const ScanReport report =
        scan_library_folders(services, {{folder.id, folder.display_path}},
                             services.queue_generation->load(), follow_up);
    if (report.queued > 0) {
      log_info(log_target::kWatcher, "watcher: enqueued {} changed files for AI", report.queued);
    }
  };
}

}  // namespace vorn
