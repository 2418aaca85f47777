/*
 * Reads the -wal left beside a library, reports its commits and keeps damaged ones under another
 * name. One path only logs and copies, leaving the -wal in place for SQLite; the other moves the
 * -wal and -shm away and returns an object that remembers both pairs of paths, so that put_back()
 * can undo the move. Both judge the -wal by the same read of its contents.
 */
#include "db/wal_at_start.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "db/set_aside.h"
#include "db/wal_frames.h"
#include "utils/logging.h"
#include "utils/os_error.h"
#include "utils/owned_fd.h"

namespace vorn {

namespace {

// Nothing when the -wal is absent, unreadable or holds no header SQLite would trust.
std::optional<WalContents> contents_of(const std::string& wal_path) {
  // O_NOFOLLOW makes a symbolic link at this path fail to open, so it counts as no -wal.
  const OwnedFd wal(::open(wal_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (wal.fd < 0) return std::nullopt;
  return read_wal_contents(wal.fd);
}

}  // namespace

void name_what_recovery_drops(const std::string& library_path) {
  const std::string wal_path = library_path + "-wal";
  const std::optional<WalContents> contents = contents_of(wal_path);
  // A broken chain is reported even when no commit comes before the break.
  if (!contents || (contents->commits_kept == 0 && !contents->broken())) return;
  if (!contents->broken()) {
    log_info(log_target::kVorn, "{} of an earlier run holds {} commits; SQLite takes them up",
             wal_path, contents->commits_kept);
    return;
  }
  // With 5 commits before the break and 2 after it, the log names 5 taken up and 2 dropped.
  // `errno` is read only when no copy was made, so a call added between here and the log could
  // change the reason given.
  const std::optional<std::string> copy = copy_aside(wal_path, "damaged");
  log_error(log_target::kVorn,
            "{} of an earlier run holds a frame that fails SQLite's checksum (changed by "
            "another program or a fault of the disk): SQLite takes up the {} commits before "
            "it and drops the {} after it; {}",
            wal_path, contents->commits_kept, contents->commits_dropped,
            copy ? "a copy of that -wal is kept as " + *copy
                 : "no copy of that -wal could be kept (" + os_error_text(errno) + ")");
}

std::optional<WalSetAsideAtStart> WalSetAsideAtStart::set_aside(const std::string& library_path,
                                                                const std::string& open_error) {
  WalSetAsideAtStart aside;
  aside.wal_path_ = library_path + "-wal";
  aside.shm_path_ = library_path + "-shm";
  const std::optional<WalContents> contents = contents_of(aside.wal_path_);
  // Both counts are added because the whole -wal goes: 4 kept and 3 dropped mean 7 commits lost,
  // though recovery would have taken up 4. With a sum of 0 nothing is logged or moved.
  if (!contents || contents->commits_kept + contents->commits_dropped == 0) return std::nullopt;
  // Named before a file moves: a kill between the moves and a later line leaves it said.
  log_error(log_target::kVorn,
            "{} does not open with the -wal beside it ({}), which is not this library's or "
            "was damaged by another program: the -wal is set aside and the library opened "
            "from db.sqlite alone; the {} commits that -wal holds are lost",
            library_path, open_error, contents->commits_kept + contents->commits_dropped);
  // The -wal goes first: if it can't be moved, the -shm is still untouched and the pair stays
  // together.
  const std::optional<std::string> wal = move_aside(aside.wal_path_, "damaged");
  if (!wal) {
    log_error(log_target::kVorn, "{} cannot be moved ({}): the library stays closed",
              aside.wal_path_, os_error_text(errno));
    return std::nullopt;
  }
  aside.wal_aside_ = *wal;
  // Failing to move the -shm is no reason to stop; the empty optional makes the log and put_back()
  // leave it out.
  aside.shm_aside_ = move_aside(aside.shm_path_, "damaged");
  log_warn(log_target::kVorn, "the -wal is kept as {}{}{}", *wal,
           aside.shm_aside_ ? " with the -shm as " : "", aside.shm_aside_.value_or(""));
  return aside;
}

void WalSetAsideAtStart::put_back() const {
  // Only the -wal's rename decides what is logged, as it holds the commits; SQLite can rebuild a
  // -shm from it.
  const bool wal_back = ::rename(wal_aside_.c_str(), wal_path_.c_str()) == 0;
  if (shm_aside_) (void)::rename(shm_aside_->c_str(), shm_path_.c_str());
  log_error(log_target::kVorn,
            "the library does not open from db.sqlite alone either: {} nothing is lost by "
            "the attempt",
            wal_back ? "its -wal and -shm are back in place," : "its -wal stays set aside,");
}

}  // namespace vorn
