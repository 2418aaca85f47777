// The background passes that follow every scan that can add or change photos ("add_folder",
// "scan_folders" and the start-up scan): the thumbnail prewarm and the EXIF lens backfill.
// Both start detached and return at once; runs of earlier scans may still be going, which is
// harmless because each pass only fills in what is missing.
#pragma once

#include <filesystem>
#include <memory>

#include "db/database.h"

namespace vorn {

void start_after_scan_passes(std::filesystem::path data_dir, std::shared_ptr<Database> db);

}  // namespace vorn
