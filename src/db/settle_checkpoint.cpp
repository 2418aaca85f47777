#include "db/settle_checkpoint.h"

#include <sqlite3.h>

#include "db/sqlite.h"

namespace vorn {

namespace {

SettleOutcome failure(sqlite3* db) { return {SettleOutcome::kFailed, sqlite3_errmsg(db)}; }

// kEmptied when the files are fit for a checkpoint: every frame it would copy checked.
SettleOutcome look_before_copying(const WalFiles& files) {
  switch (files.inspect(WalLook::kEveryFrameToCopy).state) {
    case WalState::kSound:
      return {SettleOutcome::kEmptied, {}};
    case WalState::kCannotTell:
      return {SettleOutcome::kFailed,
              "the -wal and -shm could not be read to check them; the checkpoint waits for a "
              "look that can"};
    default:
      return {SettleOutcome::kDamaged, {}};
  }
}

// kEmptied when the step left nothing to copy.
SettleOutcome checkpoint_step(sqlite3* db, const WalFiles& files, int mode) {
  if (SettleOutcome look = look_before_copying(files); look.kind != SettleOutcome::kEmptied) {
    return look;
  }
  int frames = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, mode, &frames, &copied);
  if (rc == SQLITE_BUSY) return {SettleOutcome::kHeldBack, {}};
  if (rc != SQLITE_OK) return failure(db);
  return {frames == copied ? SettleOutcome::kEmptied : SettleOutcome::kHeldBack, {}};
}

}  // namespace

SettleOutcome settle_checkpoint(const std::string& library_path, const WalFiles& files) {
  // Before the connection maps the -shm: one cut short would end the process at its first read.
  if (SettleOutcome look = look_before_copying(files); look.kind != SettleOutcome::kEmptied) {
    return look;
  }
  SqliteConnection connection;
  try {
    connection = open_sqlite_existing(library_path);
  } catch (const SqliteError& e) {
    return {SettleOutcome::kFailed, e.what()};
  }
  sqlite3* db = connection.get();
  // A read opens the -wal and its index on this connection; a checkpoint alone would not.
  if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return failure(db);
  }
  SettleOutcome copied = checkpoint_step(db, files, SQLITE_CHECKPOINT_PASSIVE);
  if (copied.kind != SettleOutcome::kEmptied) return copied;
  return checkpoint_step(db, files, SQLITE_CHECKPOINT_TRUNCATE);
}

}  // namespace vorn
