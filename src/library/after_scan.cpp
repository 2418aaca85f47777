/*
 * Launches the two passes one after the other over one shared database.
 */
#include "library/after_scan.h"

#include <utility>

#include "library/exif_backfill.h"
#include "library/thumbnail_requests.h"

namespace vorn {

void start_after_scan_passes(std::filesystem::path data_dir, std::shared_ptr<Database> db) {
  // `db` is not moved here because the next call still needs it.
  start_thumbnail_prewarm(std::move(data_dir), db);
  start_exif_backfill(std::move(db));
}

}  // namespace vorn
