// The library's -wal and -shm, read (never written) to find what another program did to them.
// SQLite trusts the index in its -shm to describe the -wal on disk. A -wal cut short, or
// rewritten with other bytes (an older copy put back, another database's), is no longer the
// file that index describes: a checkpoint from it copies wrong pages into db.sqlite. A -wal
// deleted or moved away is still whole in the file SQLite holds open, and a -shm cut short ends
// the process at SQLite's next touch of a mapped page past its new end (SIGBUS).
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "db/wal_format.h"
#include "utils/mutex.h"
#include "utils/owned_fd.h"

namespace vorn {

// What the -shm's index header and checkpoint record say of the -wal.
struct WalIndex {
  uint32_t page_size = 0;
  uint32_t frames = 0;      // up to the last committed frame
  uint32_t backfilled = 0;  // copied into db.sqlite and synced by checkpoints
  std::array<uint32_t, 2> last_frame_checksum{};
  std::array<unsigned char, 8> salt{};  // as in the -wal's header and each of its frames
  bool all_in_library_file() const { return backfilled >= frames; }
  bool operator==(const WalIndex&) const = default;
};

enum class WalState {
  kSound,
  // A read failed or came short, or the -shm's header is of another version or fails its
  // checksum (being written, or by an SQLite this code does not know): nothing is known, and
  // nothing is done until a later look tells.
  kCannotTell,
  kWalLeftPath,     // deleted, moved or replaced at its path: SQLite writes on into its open file
  kWalCutShort,     // shorter than the frames its index names
  kWalOverwritten,  // other bytes where the index's header or last frame should be
  kWalFrameBroken,  // a frame not yet in db.sqlite fails SQLite's checksum chain
  kShmCutShort,
  kShmWentBack,  // names fewer frames of the same -wal than before: an older copy put back
};

bool is_damage(WalState state);

struct WalFinding {
  WalState state = WalState::kSound;
  std::optional<WalIndex> index;  // when the -shm held a header SQLite would trust
};

// How far a look reads.
enum class WalLook {
  // The -wal's header and its last committed frame against the index: before each use of the
  // library's connection, cheap beside a statement.
  kEnds,
  // Also every frame a checkpoint would copy, along SQLite's checksum chain: before each
  // checkpoint, so that none copies a frame another program changed.
  kEveryFrameToCopy,
};

// Safe to use from several threads at once.
class WalFiles {
 public:
  // Watches nothing: a library that is no plain file or not in WAL mode.
  WalFiles() = default;
  // Watches `library_path` followed by "-wal" and "-shm" as they are now, which must be the
  // files the library's connection has open, each read through the call `read_at` holds at
  // that moment. REQUIRES: `read_at` outlives this.
  WalFiles(const std::string& library_path, const std::atomic<wal_format::ReadAt>& read_at);
  WalFiles(const WalFiles&) = delete;
  WalFiles& operator=(const WalFiles&) = delete;
  // REQUIRES: no connection of this process has the -shm open any more: closing a descriptor
  // of a file drops every lock the process holds on it, SQLite's included.
  ~WalFiles() = default;

  // What happened to the files since they were opened. Reads only; a -shm header that moves
  // to another run of the -wal while the -wal is read (another connection checkpoints) is
  // read again.
  WalFinding inspect(WalLook look = WalLook::kEnds) const;
  // Whether the -wal on disk is the one `index` describes (the -shm's own index may be gone).
  WalState check_wal(const WalIndex& index, WalLook look = WalLook::kEnds) const;
  // For a -wal gone from its path: the file still open against the -shm's index, every frame a
  // checkpoint would copy from it checked.
  WalState check_open_wal() const;
  // The index of the last sound look: the most frames of its run of the -wal seen yet.
  std::optional<WalIndex> latest() const EXCLUDES(latest_mutex_);

  bool watching() const { return wal_fd_.has_value(); }
  const std::string& wal_path() const { return wal_path_; }
  const std::string& shm_path() const { return shm_path_; }

 private:
  std::optional<WalIndex> read_index() const;
  // Whether the index, read again now, names fewer frames of the -wal's run than a look
  // before; otherwise it is remembered as the latest. Read under the lock, so that looks of
  // two threads compare in the order they read.
  bool index_went_back() const EXCLUDES(latest_mutex_);
  bool read_exactly(int fd, unsigned char* into, std::size_t size, off_t offset) const;

  std::string wal_path_;
  std::string shm_path_;
  dev_t wal_device_ = 0;
  ino_t wal_inode_ = 0;
  std::optional<OwnedFd> wal_fd_;
  std::optional<OwnedFd> shm_fd_;
  const std::atomic<wal_format::ReadAt>* read_at_ = nullptr;
  // The longest the -shm has been seen: SQLite only lets it grow while it maps it.
  mutable std::atomic<off_t> shm_size_{0};
  mutable Mutex latest_mutex_;
  mutable std::optional<WalIndex> latest_ GUARDED_BY(latest_mutex_);
};

}  // namespace vorn
