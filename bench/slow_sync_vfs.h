// SQLite's default VFS while one lives: the unix VFS itself, except that every sync of a file
// is counted and takes a set time instead of reaching the disk, as on a disk whose sync takes
// that long (none at all: syncs that cost nothing). Writes still reach the system's cache, so
// every connection reads what was written; only a power loss would tell. The files keep the
// unix VFS's own methods but xSync, so locking, the -shm and reads behave as in the program.
// Connections opened before it was made keep the unix VFS. The benchmarks time the library's
// work on a slow disk with it; the unit tests count the syncs a write pays.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn {

class SlowSyncVfs {
 public:
  explicit SlowSyncVfs(std::chrono::microseconds delay = {})
      : delay_(delay), real_(sqlite3_vfs_find(nullptr)) {
    active_ = this;
    vfs_ = *real_;
    vfs_.zName = "slow-sync";
    vfs_.xOpen = &open_file;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SlowSyncVfs() {
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
    active_ = nullptr;
  }
  SlowSyncVfs(const SlowSyncVfs&) = delete;
  SlowSyncVfs& operator=(const SlowSyncVfs&) = delete;

  // Syncs of a -wal, and of every other file (the library file, a journal).
  uint64_t wal_syncs() const { return wal_syncs_.load(); }
  uint64_t other_syncs() const { return other_syncs_.load(); }
  uint64_t syncs() const { return wal_syncs() + other_syncs(); }

 private:
  // One table of the unix VFS's methods with xSync replaced; `methods` first, so that a file's
  // method pointer leads back to what kind of file it is.
  struct Methods {
    sqlite3_io_methods methods;
    const sqlite3_io_methods* real;
    bool wal;
  };

  static int open_file(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags,
                       int* out_flags) {
    SlowSyncVfs& self = *active_;
    const int rc = self.real_->xOpen(self.real_, name, file, flags, out_flags);
    if (rc == SQLITE_OK && file->pMethods != nullptr) {
      file->pMethods = &self.methods_for(file->pMethods, (flags & SQLITE_OPEN_WAL) != 0).methods;
    }
    return rc;
  }

  static int sync(sqlite3_file* file, int /*flags*/) {
    const auto* methods = reinterpret_cast<const Methods*>(file->pMethods);
    SlowSyncVfs& self = *active_;
    ++(methods->wal ? self.wal_syncs_ : self.other_syncs_);
    if (self.delay_.count() > 0) std::this_thread::sleep_for(self.delay_);
    return SQLITE_OK;
  }

  const Methods& methods_for(const sqlite3_io_methods* real, bool wal) {
    const std::lock_guard lock(mutex_);
    for (const Methods& known : methods_) {
      if (known.real == real && known.wal == wal) return known;
    }
    Methods& made = methods_.emplace_back(Methods{*real, real, wal});
    made.methods.xSync = &sync;
    return made;
  }

  static inline SlowSyncVfs* active_ = nullptr;
  const std::chrono::microseconds delay_;
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  std::mutex mutex_;
  std::deque<Methods> methods_;  // a deque keeps each one where the files point
  std::atomic<uint64_t> wal_syncs_{0};
  std::atomic<uint64_t> other_syncs_{0};
};

}  // namespace vorn
