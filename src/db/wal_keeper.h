// Keeps the library's -wal and -shm SQLite's own: only SQLite writes them, through its API.
// What another program did to them is found before each use of the connection and after each
// write (db/wal_files), every frame a checkpoint would copy checked along SQLite's checksum
// chain before it does, and answered without writing a byte of them:
//   - the -wal deleted or moved away: its writes, whole in the file SQLite holds open, are
//     copied into db.sqlite by a checkpoint and a fresh -wal is started at the path;
//   - the -wal cut short, overwritten, or with a frame that fails its checksum: nothing is
//     copied from it. Database closes the connection without a checkpoint, the -wal and -shm
//     are set aside beside the library under names that say so, and the library is opened
//     again from db.sqlite;
//   - the -shm cut short (SQLite's next touch of it would end the process) or put back to an
//     older copy (its index names fewer frames of the same -wal): Database opens the
//     connection again, and SQLite rebuilds its index from the -wal when that is still the
//     -wal the latest index described; otherwise as for a damaged -wal.
// A look that cannot tell (a read failed, a -shm header of another version or failing its
// checksum) changes nothing: the next look tells.
// It counts the writes answered since the last checkpoint that emptied the -wal: what a
// damaged -wal loses. Nothing here throws. Used only under the database lock.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/wal_files.h"

namespace vorn {

// The answer to a write whose frames went with a -wal another program damaged meanwhile.
inline constexpr std::string_view kWalDamaged =
    "this change could not be saved: another program cut short or overwrote the library's "
    "db.sqlite-wal while it was written; try again";
// Every call while a damaged -wal waits for the running checkpoint's end to be set aside.
inline constexpr std::string_view kWalBeingSetAside =
    "another program damaged the library's db.sqlite-wal: VORN sets it aside as soon as the "
    "checkpoint running now ends; try again";
// Every write once a damaged -wal could not be set aside.
inline constexpr std::string_view kWalNotSetAside =
    "another program damaged the library's db.sqlite-wal and VORN could not set it aside: "
    "edits are refused so that none is lost; restart VORN";

class WalKeeper {
 public:
  // Watches the -wal and -shm of `library_path` (none when empty: not a plain file path) as
  // `db` has them open, when it is in WAL mode. Takes SQLite's own checkpoint at commit off
  // the writer's path: every checkpoint comes after a check of the -wal.
  WalKeeper(std::string library_path, sqlite3* db);
  WalKeeper(const WalKeeper&) = delete;
  WalKeeper& operator=(const WalKeeper&) = delete;

  // Watches the files of `db`, a connection opened in place of the one before.
  void watch(sqlite3* db);
  // Stops watching, before the library is opened again.
  // REQUIRES: no connection of this process has the files open (see ~WalFiles).
  void let_go() { files_ = std::make_shared<const WalFiles>(); }
  bool watching() const { return files_->watching(); }
  // The call every later read of the -wal and -shm goes through; ::pread until a test puts in
  // one that fails.
  void read_with(wal_format::ReadAt read_at) { read_at_ = read_at; }
  // The files as watched now, for a checkpoint that runs without the database lock.
  // REQUIRES: the copy is gone before let_go() is called.
  std::shared_ptr<const WalFiles> files() const { return files_; }

  // What happened to the files.
  WalFinding inspect(WalLook look = WalLook::kEnds) const { return files_->inspect(look); }
  // For a damaged -shm: whether the -wal is still the one the latest sound look found, every
  // frame of it SQLite's index rebuilt from it would take.
  bool wal_as_last_seen() const;

  void note_answered_write() { ++answered_writes_; }
  // Whether the -wal has grown long enough that its checkpoint is due at once.
  bool log_is_long() const { return frames_ >= kLongLog; }
  uint64_t answered_writes() const { return answered_writes_; }
  // A checkpoint emptied the -wal, with the first `covered` answered writes in db.sqlite.
  void note_emptied(uint64_t covered);
  // A checkpoint that failed, logged once per run of failures; and one that worked.
  void note_checkpoint_failed(std::string_view error);
  void note_checkpoint_worked() { checkpoint_failing_ = false; }

  // For a -wal gone from its path: copies its writes into db.sqlite through the file SQLite
  // holds open and starts a fresh -wal. The copy's error text when it failed.
  std::optional<std::string> save_from_open_wal(sqlite3* db);
  // For a damaged -wal (or a damaged -shm that no longer describes it): logs what is lost,
  // then moves both files aside. False when the -wal stays in place (logged).
  bool set_aside(const WalFinding& finding);
  // Copies every write into db.sqlite and empties the -wal, waiting up to the busy time-out
  // for other connections' readers; a failure is logged.
  void checkpoint_fully(sqlite3* db);

 private:
  static int on_commit(void* keeper, sqlite3* db, const char* schema, int frames);

  // Pages: a quarter of SQLite's own 1,000 keeps each checkpoint short (bench/checkpoint_bench).
  static constexpr int kLongLog = 256;

  std::string library_path_;
  std::atomic<wal_format::ReadAt> read_at_{&::pread};  // read by checkpoints without the lock
  std::shared_ptr<const WalFiles> files_;
  int frames_ = 0;                   // in the -wal after the last commit
  uint64_t answered_writes_ = 0;     // since the last checkpoint that emptied the -wal
  bool checkpoint_failing_ = false;  // reported; until a checkpoint works
  bool left_path_reported_ = false;  // until a fresh -wal is watched
};

}  // namespace vorn
