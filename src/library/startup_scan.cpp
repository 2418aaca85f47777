/*
 * Hands the database's folder list to scan_library_folders along with a follow-up saying how to
 * finish and how to log a failed folder; the thread variant moves the services into its closure,
 * so they outlive the caller.
 */
#include "library/startup_scan.h"

#include <utility>
#include <vector>

#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

void startup_scan(const LibraryServices& services, uint64_t generation) {
  auto folders = services.db->get_folders();
  const ScanFollowUp follow_up{
      .complete = CompleteEvent::kEmptyList,
      .queue_pending = true,
      .log_failure =
          [](const FolderToScan& folder, const std::string&) {
            log_error(log_target::kVorn, "startup scan {} failed", folder.path);
          },
  };
  // With an unreadable list the call still runs on zero folders.
  scan_library_folders(services,
                       folders.ok() ? folders_to_scan(*folders) : std::vector<FolderToScan>{},
                       generation, follow_up);
}

Result<void> spawn_startup_scan_thread(LibraryServices services, uint64_t generation) {
  return spawn_detached_thread(
      [services = std::move(services), generation] { startup_scan(services, generation); });
}

}  // namespace vorn
