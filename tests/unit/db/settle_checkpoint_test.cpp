// The checkpoint that empties the -wal once writes settle, through Database::checkpoint: what
// the library's other users meet while it runs, and when it gives up for a later try.
#include "db/settle_checkpoint.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "db/database.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// Delays far longer than a test runs, so that the schedule starts no checkpoint of its own.
constexpr CheckpointSchedule::Delays kNoCheckpoints{hours(1), hours(1)};
constexpr Database::CheckpointReach kEmptied = Database::CheckpointReach::kWalEmptied;
// Only a run that has failed already waits this long.
constexpr auto kRunaway = std::chrono::seconds(60);

// The default VFS while it lives: the unix one, with every sync held until open() is called,
// as a disk that takes its time would hold it. Connections opened before it was made keep the
// unix VFS itself.
class HeldSyncs {
 public:
  // Copies the default VFS and replaces only its open function and file size. The size has room
  // for the wrapper and the real file behind it, because SQLite allocates both as one block. The
  // last argument of the registration makes the copy the default.
  HeldSyncs() : real_(sqlite3_vfs_find(nullptr)) {
    held_ = this;
    vfs_ = *real_;
    vfs_.zName = "held-syncs";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open_file;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Lets held syncs go first, then makes the unix VFS the default again before this one is taken
  // out. Connections opened through this VFS must be closed by then, as SQLite calls into it
  // through their files.
  ~HeldSyncs() {
    open();
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
    held_ = nullptr;
  }
  // SQLite keeps the address of vfs_, and held_ that of the object, so it must stay where it was
  // made.
  HeldSyncs(const HeldSyncs&) = delete;
  HeldSyncs& operator=(const HeldSyncs&) = delete;

  // Waits until a sync is being held.
  bool one_is_held() {
    // The count is tested under the lock, so a sync that arrived before this call is seen as well.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRunaway, [this] { return waiting_ > 0; });
  }
  bool still_held() {
    const std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  // Stays open for later syncs too, until hold() is called.
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Holds every later sync again.
  void hold() {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  // The head of the block that SQLite allocates. The base must come first, so that SQLite's file
  // pointer is also a pointer to this struct; the unix VFS's own file starts right after it.
  struct File {
    sqlite3_file base;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
  static sqlite3_file* real(sqlite3_file* file) { return of(file)->real(); }

  static int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                       int* out_flags) {
    const int rc = held_->real_->xOpen(held_->real_, name, real(file), flags, out_flags);
    // A null method table tells SQLite that there is nothing to close after a failed open.
    file->pMethods = rc == SQLITE_OK && real(file)->pMethods != nullptr ? &kMethods : nullptr;
    (void)vfs;
    return rc;
  }

  static int sync(sqlite3_file* file, int flags) {
    {
      std::unique_lock lock(held_->mutex_);
      // Counted and announced before the wait, which gives up the mutex, so that a test can see
      // the sync held and then open it.
      ++held_->waiting_;
      held_->changed_.notify_all();
      held_->changed_.wait(lock, [] { return held_->open_; });
      --held_->waiting_;
    }
    // The real sync runs outside the lock, so a slow disk doesn't block the calls that ask about
    // or change the state.
    return real(file)->pMethods->xSync(real(file), flags);
  }

  // Every other method goes to the unix VFS's file as it is.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) {
        const int rc = real(f)->pMethods->xClose(real(f));
        f->pMethods = nullptr;
        return rc;
      },
      [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return real(f)->pMethods->xRead(real(f), p, n, o);
      },
      [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        return real(f)->pMethods->xWrite(real(f), p, n, o);
      },
      [](sqlite3_file* f, sqlite3_int64 size) {
        return real(f)->pMethods->xTruncate(real(f), size);
      },
      &sync,
      [](sqlite3_file* f, sqlite3_int64* size) {
        return real(f)->pMethods->xFileSize(real(f), size);
      },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
      [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
      [](sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
      },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** at) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, at);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
      },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** at) {
        return real(f)->pMethods->xFetch(real(f), o, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 o, void* at) {
        return real(f)->pMethods->xUnfetch(real(f), o, at);
      },
  };

  // The sync callback is given only a file, so it finds the object through this pointer; hence one
  // object at a time.
  static inline HeldSyncs* held_ = nullptr;
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Too few pages for the schedule's own checkpoint to become due at once: the tests' checkpoints
// are the only ones.
std::shared_ptr<Database> library_with_edits(const fs::path& file) {
  std::shared_ptr<Database> db = Database::open(file, kNoCheckpoints).value();
  const int64_t folder = db->insert_folder("/photos").value();
  for (int n = 0; n < 3; ++n) {
    const std::string name = "p" + std::to_string(n) + ".jpg";
    EXPECT_TRUE(db->upsert_file(folder, "/photos/" + name, "/photos/" + name, name, 10, n).ok());
  }
  return db;
}

TEST(SettleCheckpoint, the_grid_and_an_edit_answer_while_its_disk_syncs) {
  const fs::path file = test::unique_temp_dir("settle-sync") / "db.sqlite";
  std::shared_ptr<Database> db = library_with_edits(file);
  const int64_t photo = db->get_photos(std::nullopt).value().at(0).id;
  // Made once the library is open: its existing connections sync freely, and only files opened
  // from here on are held, as those of the checkpoint are.
  HeldSyncs syncs;
  std::future<Result<Database::CheckpointReach>> settled =
      std::async(std::launch::async, [&] { return db->checkpoint(); });
  ASSERT_TRUE(syncs.one_is_held());

  std::future<bool> answered = std::async(std::launch::async, [&] {
    return db->get_photos(std::nullopt).ok() && db->set_rating(photo, 3).ok();
  });
  const bool in_time = answered.wait_for(kRunaway) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the grid waited for the checkpoint's sync";
  // The answers count only if the checkpoint was still inside its sync when they came.
  EXPECT_TRUE(syncs.still_held());
  // Opened before get(), so that an answer stuck behind the sync can still end and the test fails
  // instead of hanging.
  syncs.open();
  EXPECT_TRUE(answered.get());
  const Result<Database::CheckpointReach> complete = settled.get();
  ASSERT_TRUE(complete.ok()) << complete.error();
  EXPECT_EQ(*complete, kEmptied);
}

TEST(SettleCheckpoint, gives_up_while_a_reader_needs_the_wal_and_empties_it_after) {
  const fs::path file = test::unique_temp_dir("settle-reader") / "db.sqlite";
  std::shared_ptr<Database> db = library_with_edits(file);
  sqlite3* reader = test::open_second_connection(file);
  // BEGIN alone takes no snapshot; the SELECT does, and the open transaction then keeps the -wal
  // in use.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(db->checkpoint().value(), Database::CheckpointReach::kWalStillHolds);
  EXPECT_TRUE(db->set_setting("during", "the reader").ok());  // writers are not held off
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(db->checkpoint().value(), kEmptied);
  // The file is cut to no bytes, not just marked for reuse from its start.
  EXPECT_EQ(fs::file_size(file.string() + "-wal"), 0u);
  // With the -wal empty, the value written during the reader's transaction can come only from the
  // database file.
  EXPECT_EQ(test::raw_value(file, "SELECT value FROM settings WHERE key = 'during'"), "the reader");
}

TEST(SettleCheckpoint, damage_found_while_its_disk_syncs_is_answered_at_once_and_set_aside_after) {
  const fs::path file = test::unique_temp_dir("settle-damage") / "db.sqlite";
  // Outlives the library: the connection opened again after the damage is one of its too.
  HeldSyncs syncs;
  // Open while the library is made, since its own connections go through this VFS and their syncs
  // would be held as well.
  syncs.open();
  std::shared_ptr<Database> db = library_with_edits(file);
  const int64_t photo = db->get_photos(std::nullopt).value().at(0).id;
  syncs.hold();
  std::future<Result<Database::CheckpointReach>> settled =
      std::async(std::launch::async, [&] { return db->checkpoint(); });
  ASSERT_TRUE(syncs.one_is_held());
  const fs::path wal = file.string() + "-wal";
  // Cuts away half of the -wal in the middle of the checkpoint, while the -shm still describes the
  // full length.
  ASSERT_EQ(::truncate(wal.c_str(), static_cast<off_t>(fs::file_size(wal) / 2)), 0);
  std::future<Result<void>> edit =
      std::async(std::launch::async, [&] { return db->set_rating(photo, 3); });
  const bool in_time = edit.wait_for(kRunaway) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the edit waited for the checkpoint's sync";
  // The edit was refused while the sync was held, so it didn't wait for the checkpoint to end.
  EXPECT_TRUE(syncs.still_held());
  syncs.open();
  const Result<void> answer = edit.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kWalBeingSetAside);
  const Result<Database::CheckpointReach> reach = settled.get();
  ASSERT_TRUE(reach.ok()) << reach.error();
  // The checkpoint ends without an error but reports that the -wal was not emptied.
  EXPECT_EQ(*reach, Database::CheckpointReach::kWalStillHolds);
  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    // The comparison adds 1 for each name that matches. The count comes after settled.get(),
    // because the files are moved only once the checkpoint is over.
    set_aside += entry.path().filename().string().find(".damaged-") != std::string::npos;
  }
  EXPECT_EQ(set_aside, 2) << "the -wal and its -shm, once the checkpoint ended";
  // The same edit now succeeds on the same Database object, without the caller opening it again.
  EXPECT_TRUE(db->set_rating(photo, 3).ok());
  EXPECT_EQ(db->checkpoint().value(), kEmptied);
  EXPECT_EQ(test::raw_value(file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace vorn
