// The library's -wal and -shm as the connection uses them, watched for what other programs do
// to them while VORN runs. SQLite keeps its -wal open and maps its -shm: a -wal deleted or put
// aside is written on unseen, one cut short has lost the pages it held, and a -shm cut short
// ends the process at SQLite's next touch of a page past its new end (SIGBUS).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/owned_fd.h"

namespace vorn {

class WalFiles {
 public:
  // Watches nothing: a library that is no plain file or not in WAL mode.
  WalFiles() = default;
  // Watches `library_path` followed by "-wal" and "-shm", from the first remember() on.
  explicit WalFiles(std::string library_path);

  struct Damage {
    bool wal_left_path = false;  // no longer at its path: deleted, moved or replaced
    bool wal_cut_short = false;  // shorter than the connection left it, or its start rewritten
    bool shm_cut_short = false;
    bool any() const { return wal_left_path || wal_cut_short || shm_cut_short; }
  };

  // What happened to the files since remember(). A file that was not there then is not
  // judged until a later remember() finds it.
  Damage inspect() const;
  // What the -shm's index says of the -wal, from its header and checkpoint record.
  struct Index {
    uint32_t frames = 0;                  // committed
    uint32_t backfilled = 0;              // copied into the library file by checkpoints
    std::array<unsigned char, 8> salt{};  // as in the -wal's header
  };
  // The index, when the -shm holds one SQLite would trust (its two header copies agree).
  std::optional<Index> index() const;
  // The -wal SQLite writes, open for reading and writing; -1 when none is watched.
  int wal_fd() const { return wal_fd_ ? wal_fd_->fd : -1; }
  const std::string& wal_path() const { return wal_path_; }

  // Notes the files as they are now. Called after every change the connection itself made to
  // them: the open, each write, a truncating checkpoint.
  void remember();
  // Drops what was noted, for files the connection has let go of (a fresh -wal was started).
  // REQUIRES: SQLite no longer has the old -shm open; closing it drops this process's locks.
  void forget();
  // Gives the -shm back the size it had at remember() and blanks its header, so that SQLite
  // takes its index for unwritten and rebuilds it from the -wal at its next use, as after a
  // crash. False when the -shm could not be written.
  bool rebuild_index();

 private:
  struct Noted {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
  };

  std::string wal_path_;
  std::string shm_path_;
  std::optional<Noted> wal_;
  std::optional<OwnedFd> wal_fd_;
  // Open from the first remember() for as long as SQLite maps the file: a descriptor closed
  // early would drop the locks SQLite holds on it.
  std::optional<OwnedFd> shm_fd_;
  off_t shm_size_ = 0;
};

}  // namespace vorn
