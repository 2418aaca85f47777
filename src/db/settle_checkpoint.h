// The checkpoint that empties the library's -wal once writes settle, so that a -wal cut short
// or an older copy of it put back by another program has nothing left to revert. It runs
// through a connection of its own, so that the library's connection (and every command behind
// its lock) never waits for the checkpoint's disk syncs.
#pragma once

#include <string>

#include "db/wal_files.h"

namespace vorn {

struct SettleOutcome {
  enum Kind {
    kEmptied,   // db.sqlite holds every write and the -wal holds no frame
    kHeldBack,  // a reader or writer still needs the -wal; try again later
    kDamaged,   // the -wal is not the one the index describes, or a frame to copy fails its
                // checksum: nothing was copied from it
    kFailed,    // SQLite's error in `error`
  } kind = kEmptied;
  std::string error;
};

// A passive checkpoint first: it copies the frames and syncs db.sqlite without taking the
// writer's lock. Then a truncating one, which after a complete copy has nothing left to copy:
// it takes the writer's lock only to cut the -wal to nothing, and gives up at once (kHeldBack)
// while any reader still reads from the -wal, instead of holding writers off until it ends.
// `files` is checked before each step, every frame the step would copy along SQLite's checksum
// chain: what is copied comes from the -wal the index names, as SQLite wrote it. The pending
// frames are read about 1 MiB at a time, from the page cache where SQLite just wrote them;
// the schedule makes the checkpoint due at 256 of them, and a longer run of one large commit
// is checked in as many pieces, without the database lock.
// REQUIRES: `library_path` is in WAL mode and `files` watches its -wal and -shm.
SettleOutcome settle_checkpoint(const std::string& library_path, const WalFiles& files);

}  // namespace vorn
