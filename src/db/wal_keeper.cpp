#include "db/wal_keeper.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "utils/logging.h"
#include "utils/os_error.h"

namespace vorn {

namespace {

bool in_wal_mode(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    wal = mode != nullptr && std::strcmp(mode, "wal") == 0;
  }
  sqlite3_finalize(statement);
  return wal;
}

}  // namespace

WalKeeper::WalKeeper(std::string library_path, sqlite3* db)
    : library_path_(std::move(library_path)),
      files_(in_wal_mode(db) ? library_path_ : std::string()) {
  // In place of SQLite's own hook, which would checkpoint inside the writing command.
  sqlite3_wal_hook(db, &WalKeeper::on_commit, this);
  files_.remember();
}

int WalKeeper::on_commit(void* keeper, sqlite3* /*db*/, const char* /*schema*/, int frames) {
  static_cast<WalKeeper*>(keeper)->frames_ = frames;
  return SQLITE_OK;
}

void WalKeeper::before_use(sqlite3* db) {
  const WalFiles::Damage damage = files_.inspect();
  if (damage.any()) mend(db, damage);
}

bool WalKeeper::after_write(sqlite3* db) {
  unsaved_ = true;
  const WalFiles::Damage damage = files_.inspect();
  if (damage.any()) return mend(db, damage) && !damage.wal_cut_short;
  mirror_.follow(files_.wal_fd(), frames_, files_.wal_path());
  files_.remember();
  return true;
}

bool WalKeeper::checkpoint(sqlite3* db) {
  int frames = 0;
  int copied = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  if (rc != SQLITE_OK) {
    if (!checkpoint_failing_) {
      checkpoint_failing_ = true;
      log_warn(log_target::kVorn, "checkpoint of {}-wal failed: {}", library_path_,
               sqlite3_errmsg(db));
    }
    return false;
  }
  checkpoint_failing_ = false;
  if (frames != copied) return false;
  unsaved_ = false;
  return true;
}

void WalKeeper::checkpoint_fully(sqlite3* db) {
  int frames = 0;
  int copied = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
  files_.remember();
  if (rc == SQLITE_OK) {
    mirror_.clear();  // the -wal is empty
    unsaved_ = false;
    return;
  }
  log_warn(log_target::kVorn, "full checkpoint of {}-wal failed ({} of {} pages copied): {}",
           library_path_, copied, frames, sqlite3_errmsg(db));
}

bool WalKeeper::mend(sqlite3* db, const WalFiles::Damage& damage) {
  if (damage.shm_cut_short) {
    log_warn(log_target::kVorn,
             "{}-shm was cut short by another program while VORN runs: its index is rebuilt "
             "from the -wal, nothing is lost",
             library_path_);
  }
  const bool restored = damage.wal_cut_short && !damage.wal_left_path && restore_wal();
  if (damage.wal_cut_short && unsaved_ && !restored) {
    log_error(log_target::kVorn,
              "{}-wal was cut short by another program while VORN runs: the library goes on "
              "from the library file and what the -wal still holds; changes of the last "
              "moments that only the -wal held are lost",
              library_path_);
  } else if (damage.wal_cut_short) {
    log_warn(log_target::kVorn,
             "{}-wal was cut short by another program while VORN runs: {}, nothing is lost",
             library_path_,
             restored ? "it is written back as VORN last wrote it"
                      : "the library file held every change");
  }
  if (damage.shm_cut_short || damage.wal_cut_short) {
    if (!files_.rebuild_index()) {
      log_error(log_target::kVorn, "cannot rebuild the index in {}-shm: {}", library_path_,
                os_error_text(errno));
    }
    // A read, so that SQLite rebuilds its index now and drops the pages it cached from the
    // -wal's lost part before anything is copied.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  if (damage.wal_left_path && !wal_loss_reported_) {
    wal_loss_reported_ = true;
    log_error(log_target::kVorn,
              "{}-wal was deleted or replaced by another program while VORN runs: its changes "
              "are copied into the library file and a fresh -wal is started",
              library_path_);
  }
  // Readers of other connections are waited for (the busy time-out): the changes that only
  // the lost -wal holds must reach the library file now.
  int frames = 0;
  int copied = 0;
  const bool saved = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, &frames,
                                               &copied) == SQLITE_OK &&
                     frames == copied;
  if (saved) unsaved_ = false;
  if (damage.wal_left_path && saved) start_fresh_wal(db);
  files_.remember();
  return saved;
}

bool WalKeeper::restore_wal() {
  const std::optional<WalFiles::Index> index = files_.index();
  if (!index || !mirror_.covers(*index)) return false;
  if (!mirror_.write_back(files_.wal_fd())) {
    log_error(log_target::kVorn, "cannot write {}-wal back: {}", library_path_,
              os_error_text(errno));
    return false;
  }
  // Frames beyond the copy are lost. They are this connection's write not yet answered (which
  // answers kWalCutShort) when the index ends where its commit left it; otherwise another
  // program's.
  const bool lost_only_unanswered =
      mirror_.frames() == index->frames || frames_ == static_cast<int>(index->frames);
  frames_ = static_cast<int>(mirror_.frames());
  return lost_only_unanswered;
}

bool WalKeeper::start_fresh_wal(sqlite3* db) {
  // Leaving WAL mode closes the lost -wal (everything in it is in the library file by now);
  // coming back opens one at the path. Refused at once while another connection has the
  // library open: then the next use tries again.
  if (sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  files_.forget();
  mirror_.clear();
  wal_loss_reported_ = false;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    log_error(log_target::kVorn, "the library stays in rollback-journal mode: {}",
              sqlite3_errmsg(db));
    return false;
  }
  log_info(log_target::kVorn, "a fresh {}-wal is in use", library_path_);
  return true;
}

}  // namespace vorn
