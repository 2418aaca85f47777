/*
 * Ties one SQLite connection to a watch on its -wal and -shm, and carries out the answers to
 * damage. watch() has to run for each new connection: it installs the commit hook that keeps
 * frames_ current and takes a new view of the files. A -wal gone from its path is saved through
 * the open connection by save_from_open_wal, which ends in watch() again; a damaged one is moved
 * away by set_aside, which copies nothing. answered_writes_ links the two sides: a checkpoint that
 * empties the -wal lowers it, and set_aside reports it as the loss.
 */
#include "db/wal_keeper.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "db/set_aside.h"
#include "utils/logging.h"
#include "utils/os_error.h"

namespace vorn {

namespace {

// A failed prepare or step counts as not being in WAL mode. The text belongs to the statement, so
// it is compared before the finalize, which accepts the null left by a failed prepare.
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

// Never null: with nothing to watch it gives an empty WalFiles, so the methods here use files_
// without a test.
std::shared_ptr<const WalFiles> files_of(const std::string& library_path, sqlite3* db,
                                         const std::atomic<wal_format::ReadAt>& read_at) {
  if (library_path.empty() || !in_wal_mode(db)) return std::make_shared<const WalFiles>();
  return std::make_shared<const WalFiles>(library_path, read_at);
}

// Each text begins with the file's suffix because set_aside puts it straight after the library
// path. A state without a case of its own gets the text for a -shm cut short.
const char* damage_text(WalState state) {
  switch (state) {
    case WalState::kWalCutShort:
      return "-wal was cut short by another program while VORN runs";
    case WalState::kWalOverwritten:
      return "-wal was overwritten by another program while VORN runs (an older copy put "
             "back, or other bytes)";
    case WalState::kWalFrameBroken:
      return "-wal holds a frame that fails SQLite's checksum (its bytes were changed by "
             "another program while VORN runs)";
    case WalState::kShmWentBack:
      return "-shm was put back to an older copy by another program while VORN runs, and the "
             "-wal is no longer the one it described";
    default:
      return "-shm was cut short by another program while VORN runs, and the -wal is no "
             "longer the one it described";
  }
}

}  // namespace

WalKeeper::WalKeeper(std::string library_path, sqlite3* db)
    : library_path_(std::move(library_path)) {
  watch(db);
}

// The hook holds `this`, so the keeper must stay alive while `db` can still commit. A connection
// has only one such hook: setting SQLite's automatic checkpoint on it later would replace this
// one.
void WalKeeper::watch(sqlite3* db) {
  // In place of SQLite's own hook, which would checkpoint inside the writing command.
  sqlite3_wal_hook(db, &WalKeeper::on_commit, this);
  files_ = files_of(library_path_, db, read_at_);
  left_path_reported_ = false;
  frames_ = 0;
}

// SQLite passes the total now in the -wal, so it is stored, not added. Any result but SQLITE_OK
// would make the writing statement report an error although its commit stands.
int WalKeeper::on_commit(void* keeper, sqlite3* /*db*/, const char* /*schema*/, int frames) {
  static_cast<WalKeeper*>(keeper)->frames_ = frames;
  return SQLITE_OK;
}

// With no earlier index there is nothing to contradict, and the answer is true.
bool WalKeeper::wal_as_last_seen() const {
  const std::optional<WalIndex> latest = files_->latest();
  return !latest || files_->check_wal(*latest, WalLook::kEveryFrameToCopy) == WalState::kSound;
}

// Subtracts instead of zeroing, because writes can be answered while a checkpoint runs: 12
// answered and 10 covered leave 2. The minimum keeps the unsigned count from wrapping when
// set_aside has zeroed it meanwhile.
void WalKeeper::note_emptied(uint64_t covered) {
  answered_writes_ -= std::min(covered, answered_writes_);
  checkpoint_failing_ = false;
}

void WalKeeper::note_checkpoint_failed(std::string_view error) {
  if (checkpoint_failing_) return;
  checkpoint_failing_ = true;
  log_warn(log_target::kVorn, "checkpoint of {}-wal failed: {}", library_path_, error);
}

// An error text comes back only while the changes are not yet in db.sqlite. Failures after the
// copy return nothing, as no write is at stake any more.
std::optional<std::string> WalKeeper::save_from_open_wal(sqlite3* db) {
  if (!left_path_reported_) {
    left_path_reported_ = true;
    log_error(log_target::kVorn,
              "{}-wal was deleted or replaced by another program while VORN runs: its changes "
              "are copied into the library file from the -wal VORN holds open and a fresh -wal "
              "is started",
              library_path_);
  }
  int frames = 0;
  int copied = 0;
  // SQLITE_OK alone is not enough: unless every frame was copied, leaving WAL mode below could
  // lose the rest.
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_FULL, &frames, &copied) !=
          SQLITE_OK ||
      frames != copied) {
    std::string error = std::string(
                            "the library's db.sqlite-wal was deleted and its changes "
                            "could not be copied into db.sqlite: ") +
                        sqlite3_errmsg(db);
    log_error(log_target::kVorn, "{}", error);
    return error;
  }
  note_emptied(answered_writes_);
  // Leaving WAL mode deletes the file at the -wal's path: one another program put there is
  // kept aside instead. Refused at once while another connection has the library open: then
  // the next use tries again.
  if (const auto foreign = move_aside(files_->wal_path(), "replaced")) {
    log_warn(log_target::kVorn, "the file found at {} is kept as {}", files_->wal_path(), *foreign);
  }
  // On failure the old files stay watched and left_path_reported_ stays set, so another try does
  // not log the deletion again.
  if (sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  // Comes after the mode change, which makes this connection close its -wal and -shm, as let_go()
  // requires.
  let_go();
  // The read opens the fresh -wal and -shm, so that they are there to watch.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA schema_version", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    log_error(log_target::kVorn, "the library stays in rollback-journal mode: {}",
              sqlite3_errmsg(db));
    return std::nullopt;
  }
  watch(db);
  log_info(log_target::kVorn, "a fresh {}-wal is in use", library_path_);
  return std::nullopt;
}

bool WalKeeper::set_aside(const WalFinding& finding) {
  // The finding's own index goes first, then the latest one seen. With neither, a loss is
  // reported, since nothing shows that db.sqlite is complete.
  const std::optional<WalIndex> index = finding.index ? finding.index : files_->latest();
  std::string loss;
  if (index && index->all_in_library_file()) {
    loss = "db.sqlite held every change: nothing is lost";
  } else {
    loss = std::to_string(answered_writes_) +
           " changes VORN answered since its last complete checkpoint had not reached "
           "db.sqlite and are lost";
    loss += ", with any change of an earlier run or of another program that only the -wal held";
  }
  // Named before a file moves: a kill between the moves and a later line leaves it said.
  log_error(log_target::kVorn,
            "{}{}: nothing is copied from the -wal; it is to be set aside and the library "
            "opened again from db.sqlite; {}",
            library_path_, damage_text(finding.state), loss);
  answered_writes_ = 0;
  // The tests below read the errno this call leaves, so no other call may come between.
  const std::optional<std::string> wal = move_aside(files_->wal_path(), "damaged");
  // Gone from its path already (deleted while its frames were damaged): nothing to move.
  if (!wal && errno == ENOENT) {
    (void)move_aside(files_->shm_path(), "damaged");
    return true;
  }
  if (!wal) {
    log_error(log_target::kVorn,
              "{}-wal cannot be moved ({}): it stays in place, nothing is copied from it and "
              "every later edit is refused; the next start names what SQLite takes up from it",
              library_path_, os_error_text(errno));
    return false;
  }
  // Moved only after the -wal, so a -wal that stays keeps its -shm beside it. A failure here only
  // leaves the name out of the log line.
  const std::optional<std::string> shm = move_aside(files_->shm_path(), "damaged");
  log_warn(log_target::kVorn, "the damaged -wal is kept as {}{}{}", *wal,
           shm ? " with the -shm as " : "", shm.value_or(""));
  return true;
}

// On failure the count of answered writes stays as it was, so a later loss is still reported in
// full.
void WalKeeper::checkpoint_fully(sqlite3* db) {
  int frames = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied) ==
      SQLITE_OK) {
    note_emptied(answered_writes_);
    return;
  }
  log_warn(log_target::kVorn, "full checkpoint of {}-wal failed ({} of {} pages copied): {}",
           library_path_, copied, frames, sqlite3_errmsg(db));
}

}  // namespace vorn
