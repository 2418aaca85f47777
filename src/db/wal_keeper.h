// Keeps every acknowledged write of the library in files at the library's path. WAL mode
// leaves a write in db.sqlite-wal alone until a checkpoint copies it into db.sqlite, so:
// checkpoints (the schedule's passive ones, a full one before the process ends) go through
// here; and before the connection uses its -wal and -shm, and after each write, what another
// program did to them is found and mended:
//   - the -wal deleted or replaced: its writes, still in the file SQLite holds open, are
//     copied into db.sqlite and a fresh -wal is started at the path (logged once);
//   - the -wal cut short: it is written back from the copy kept in memory of it as the last
//     acknowledged write left it (db/wal_mirror) and SQLite rebuilds its index from it; where
//     no copy covers it (a -wal past the copy's bound, or written meanwhile by another
//     program), SQLite rebuilds its index from what the -wal still holds, so that no
//     checkpoint copies the missing pages (zeros) into db.sqlite, and the log says that the
//     writes no checkpoint had copied yet are lost;
//   - the -shm cut short: it gets its size back and SQLite rebuilds its index from the intact
//     -wal, instead of the process ending with SIGBUS; nothing is lost.
// What stays open: a file cut short while a statement is running (microseconds) is found only
// after it (a write it cut short answers kWalCutShort), and a -wal cut short while it is longer
// than the copy's bound, or after another program wrote to it, loses the writes no checkpoint
// had copied yet.
// Nothing here throws. Used only under the database lock, on the connection it was made for.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "db/wal_files.h"
#include "db/wal_mirror.h"

namespace vorn {

// The answer to a write whose pages the -wal lost while it was being written.
inline constexpr std::string_view kWalCutShort =
    "this change could not be saved: another program cut short or removed the library's "
    "db.sqlite-wal while it was written; try again";

class WalKeeper {
 public:
  // Watches the -wal and -shm of `library_path` (none when empty: not a plain file path),
  // when `db` is in WAL mode. Takes SQLite's own checkpoint at commit off the writer's path:
  // every checkpoint comes from the schedule, after the check of the -wal.
  WalKeeper(std::string library_path, sqlite3* db);
  WalKeeper(const WalKeeper&) = delete;
  WalKeeper& operator=(const WalKeeper&) = delete;

  // Before each use of the connection: mends what happened to the files since.
  void before_use(sqlite3* db);
  // After a call that wrote. False when the write is not in the library after all (its -wal
  // was cut short meanwhile).
  bool after_write(sqlite3* db);
  // Whether the -wal has grown long enough that its checkpoint is due at once.
  bool log_is_long() const { return frames_ >= kLongLog; }
  // A passive checkpoint: copies what no reader still needs. True when the library file holds
  // every write; failures are logged once per run of failures.
  bool checkpoint(sqlite3* db);
  // Copies every write into the library file and empties the -wal, waiting up to the busy
  // time-out for other connections' readers; a failure is logged.
  void checkpoint_fully(sqlite3* db);

 private:
  // Mends `damage` and copies every write into the library file; true when that worked.
  bool mend(sqlite3* db, const WalFiles::Damage& damage);
  bool start_fresh_wal(sqlite3* db);
  // Writes the mirror back over a -wal cut short, when it covers what the -shm's index names;
  // true when no write answered ok is lost.
  bool restore_wal();

  static int on_commit(void* keeper, sqlite3* db, const char* schema, int frames);

  // Pages. A checkpoint holds the library while it copies and syncs: a quarter of SQLite's
  // own 1,000 pages bounds the copy (bench/checkpoint_bench); the two syncs take what the disk
  // takes.
  static constexpr int kLongLog = 256;

  std::string library_path_;
  WalFiles files_;
  WalMirror mirror_;                 // of the -wal after the last acknowledged write
  int frames_ = 0;                   // in the -wal after the last commit
  bool unsaved_ = false;             // writes since the last complete checkpoint
  bool wal_loss_reported_ = false;   // until a fresh -wal is started
  bool checkpoint_failing_ = false;  // reported; until a checkpoint works
};

}  // namespace vorn
