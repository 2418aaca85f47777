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
  kWalLeftPath,     // deleted, moved or replaced at its path: SQLite writes on into its open file
  kWalCutShort,     // shorter than the frames its index names
  kWalOverwritten,  // other bytes where the index's header or last frame should be
  kShmCutShort,
};

struct WalFinding {
  WalState state = WalState::kSound;
  std::optional<WalIndex> index;  // when the -shm held a header SQLite would trust
};

// Safe to use from several threads at once.
class WalFiles {
 public:
  // Watches nothing: a library that is no plain file or not in WAL mode.
  WalFiles() = default;
  // Watches `library_path` followed by "-wal" and "-shm" as they are now, which must be the
  // files the library's connection has open.
  explicit WalFiles(const std::string& library_path);
  WalFiles(const WalFiles&) = delete;
  WalFiles& operator=(const WalFiles&) = delete;
  // REQUIRES: no connection of this process has the -shm open any more: closing a descriptor
  // of a file drops every lock the process holds on it, SQLite's included.
  ~WalFiles() = default;

  // What happened to the files since they were opened. Reads only; a -shm header that changes
  // while it is read (another connection commits or checkpoints) is read again.
  WalFinding inspect() const;
  // Whether the -wal on disk is the one `index` describes (the -shm's own index may be gone).
  WalState check_wal(const WalIndex& index) const;

  bool watching() const { return wal_fd_.has_value(); }
  const std::string& wal_path() const { return wal_path_; }
  const std::string& shm_path() const { return shm_path_; }

 private:
  std::optional<WalIndex> read_index() const;

  std::string wal_path_;
  std::string shm_path_;
  dev_t wal_device_ = 0;
  ino_t wal_inode_ = 0;
  std::optional<OwnedFd> wal_fd_;
  std::optional<OwnedFd> shm_fd_;
  // The longest the -shm has been seen: SQLite only lets it grow while it maps it.
  mutable std::atomic<off_t> shm_size_{0};
};

}  // namespace vorn
