#include "library/startup_scan.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "library/after_scan.h"
#include "library/ai_enqueue.h"
#include "scanner/folder_scanner.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

void startup_scan_thread(EventSink& app, const std::filesystem::path& data_dir, Database& db,
                         AiJobSender& sender, uint64_t generation) {
  auto folders = db.get_folders();
  std::vector<Database::PendingPhoto> changed;
  if (folders.ok()) {
    for (const FolderRecord& folder : *folders) {
      auto scanned = scan_folder(db, folder.id, folder.path, data_dir);
      if (!scanned) {
        log_error(log_target::kVorn, "startup scan {} failed", folder.path);
        continue;
      }
      std::move(scanned->upserted.begin(), scanned->upserted.end(), std::back_inserter(changed));
    }
  }
  // Before any job is queued, so the page reloads what the scans wrote right away.
  app.emit("scan-complete", Json::array());
  enqueue_photos(changed, sender, generation);

  if (auto pending = db.get_ai_pending(kStartupPendingLimit); pending.ok()) {
    log_info(log_target::kVorn, "enqueueing {} files for AI processing", pending->size());
    enqueue_photos(*pending, sender, generation);
  }
}

Result<void> spawn_startup_scan_thread(std::shared_ptr<EventSink> app,
                                       std::filesystem::path data_dir, std::shared_ptr<Database> db,
                                       AiJobSender sender, uint64_t generation) {
  return spawn_detached_thread([app = std::move(app), data_dir = std::move(data_dir),
                                db = std::move(db), sender = std::move(sender),
                                generation]() mutable {
    startup_scan_thread(*app, data_dir, *db, sender, generation);
    start_after_scan_passes(std::move(data_dir), std::move(db));
  });
}

}  // namespace vorn
