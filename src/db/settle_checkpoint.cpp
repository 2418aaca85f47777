#include "db/settle_checkpoint.h"

#include <sqlite3.h>

#include "db/sqlite.h"

namespace vorn {

namespace {

SettleOutcome failure(sqlite3* db) { return {SettleOutcome::kFailed, sqlite3_errmsg(db)}; }

// kEmptied when the files are fit for a checkpoint: every frame it would copy checked. With
// `only_when_copied`, also kHeldBack while the -wal holds frames no checkpoint copied yet.
SettleOutcome look_before_copying(const WalFiles& files, bool only_when_copied) {
  const WalFinding finding = files.inspect(WalLook::kEveryFrameToCopy);
  switch (finding.state) {
    case WalState::kSound:
      if (only_when_copied && finding.index && !finding.index->all_in_library_file()) {
        return {SettleOutcome::kHeldBack, {}};
      }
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
  // The truncating step holds the writer's lock for all it does: it is only for cutting a -wal
  // that is copied already. Frames written after the passive copy (writes go on) would be
  // copied and synced under that lock, and the -wal they grew cut there as well, while every
  // writer, and every command queued behind one, waits. Those writes are left to the next
  // checkpoint instead; while every frame is copied and no reader needs them, SQLite writes the
  // next commit at the start of the -wal again.
  const bool only_when_copied = mode == SQLITE_CHECKPOINT_TRUNCATE;
  if (SettleOutcome look = look_before_copying(files, only_when_copied);
      look.kind != SettleOutcome::kEmptied) {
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
  if (SettleOutcome look = look_before_copying(files, false);
      look.kind != SettleOutcome::kEmptied) {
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
