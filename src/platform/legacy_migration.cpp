#include "platform/legacy_migration.h"

#include <optional>
#include <system_error>

#include "db/database_copy.h"
#include "platform/app_dirs.h"
#include "platform/dir_copy.h"
#include "utils/logging.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Existence as the file's metadata being readable (a dangling link does not exist).
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

// Whether anything at all stands at `path`, links not followed. A link there, even a dangling
// one, is the user's own arrangement: copying over it would replace it. An entry that cannot
// be examined counts as there, for the same reason.
bool something_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() != fs::file_type::not_found;
}

}  // namespace

void migrate_legacy_data_dir(const fs::path& data_dir) {
  const std::optional<fs::path> old_dir = legacy_data_dir(data_dir);
  if (!old_dir) return;
  if (!entry_exists(*old_dir / kDbFileName) || something_at(data_dir / kDbFileName)) return;
  log_info(log_target::kVorn, "migrating app data from {} to {}", old_dir->string(),
           data_dir.string());
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return;
  // The backup reads the old library through its write-ahead log, so "-wal" and "-shm" need no
  // copy; the file appears only when complete, so an interrupted copy is retried next start.
  if (auto copied = copy_database_file(*old_dir / kDbFileName, data_dir / kDbFileName); !copied) {
    log_warn(log_target::kVorn, "copying the old library failed: {}", copied.error());
    return;
  }
  const fs::path old_cache = *old_dir / "cache";
  if (entry_exists(old_cache)) {
    if (auto copied = copy_dir_recursive(old_cache, data_dir / "cache"); !copied) {
      log_warn(log_target::kVorn, "copying the old cache failed: {}", copied.error());
    }
  }
}

}  // namespace vorn
