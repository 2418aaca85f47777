#include "db/database_copy.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <system_error>

namespace vorn {

namespace fs = std::filesystem;

namespace {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Result<Connection> open_connection(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return make_error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  return db;
}

// The temporary file with the journal files SQLite may leave beside it.
void remove_partial(const fs::path& partial) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(fs::path(partial.string() + suffix), ignored);
  }
}

Result<void> backup_into(const fs::path& source, const fs::path& partial) {
  auto from = open_connection(source, SQLITE_OPEN_READONLY);
  if (!from) return std::move(from).take_error();
  auto to = open_connection(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!to) return std::move(to).take_error();
  sqlite3_busy_timeout(from->get(), 5000);

  sqlite3_backup* backup = sqlite3_backup_init(to->get(), "main", from->get(), "main");
  if (backup == nullptr) return make_error(sqlite3_errmsg(to->get()));
  // One step copies every page under one read transaction of the source: a consistent snapshot.
  const int step_rc = sqlite3_backup_step(backup, -1);
  const int finish_rc = sqlite3_backup_finish(backup);
  if (step_rc != SQLITE_DONE) {
    return make_error(finish_rc != SQLITE_OK ? sqlite3_errmsg(to->get()) : sqlite3_errstr(step_rc));
  }
  if (finish_rc != SQLITE_OK) return make_error(sqlite3_errmsg(to->get()));
  to->reset();  // the file is complete and closed before it is renamed into place
  return {};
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
