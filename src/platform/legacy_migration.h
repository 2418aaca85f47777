// Carrying the library of an older installation over: the program once ran under another
// identifier, whose data folder lies beside today's (platform/app_dirs.h).
#pragma once

#include <filesystem>

namespace vorn {

// One-time copy of the library of the older identifier's folder beside `data_dir`: runs while
// nothing at all stands at the data folder's "db.sqlite" (not even a link, dangling or not)
// and the old folder has one. The database is copied as one consistent snapshot that appears
// only when complete, so a copy cut short is retried at the next start; then the old "cache"
// tree is copied. Never fails: problems are logged or skipped.
void migrate_legacy_data_dir(const std::filesystem::path& data_dir);

}  // namespace vorn
