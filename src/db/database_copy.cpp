#include "db/database_copy.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "db/sqlite.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The temporary file with the journal files SQLite may leave beside it.
void remove_partial(const fs::path& partial) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(fs::path(partial.string() + suffix), ignored);
  }
}

Result<void> backup_into(const fs::path& source, const fs::path& partial) {
  try {
    const SqliteConnection from = open_sqlite_read_only(source.string());
    const SqliteConnection to = open_sqlite(partial.string());
    sqlite3_busy_timeout(from.get(), 5000);
    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (backup == nullptr) return make_error(sqlite3_errmsg(to.get()));
    // One step copies every page under one read transaction of the source: a consistent
    // snapshot.
    const int step_rc = sqlite3_backup_step(backup, -1);
    const int finish_rc = sqlite3_backup_finish(backup);
    if (step_rc != SQLITE_DONE) {
      return make_error(finish_rc != SQLITE_OK ? sqlite3_errmsg(to.get())
                                               : sqlite3_errstr(step_rc));
    }
    if (finish_rc != SQLITE_OK) return make_error(sqlite3_errmsg(to.get()));
  } catch (const SqliteError& e) {
    return make_error(e.what());
  }
  return {};  // both closed: the file is complete before it is renamed into place
}

}  // namespace

Result<void> copy_database_file(const fs::path& source, const fs::path& dest) {
  const fs::path partial = dest.string() + ".partial";
  remove_partial(partial);  // left by a copy that was cut short, e.g. by a crash
  if (auto copied = backup_into(source, partial); !copied) {
    remove_partial(partial);
    return copied;
  }
  std::error_code ec;
  fs::rename(partial, dest, ec);
  if (ec) {
    remove_partial(partial);
    return make_error(ec.message());
  }
  return {};
}

}  // namespace vorn
