#include "db/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/case_fold_sql.h"
#include "db/locked_call.h"
#include "db/settle_checkpoint.h"
#include "db/sql_text_function.h"
#include "db/wal_at_start.h"
#include "utils/lens_text.h"
#include "utils/logging.h"

namespace vorn {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT UNIQUE NOT NULL,
  display_path TEXT,
  created_at INTEGER NOT NULL,
  last_scan_time INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  folder_id INTEGER NOT NULL,
  path TEXT UNIQUE NOT NULL,
  display_path TEXT,
  filename TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  embedding BLOB,
  ai_processed INTEGER NOT NULL DEFAULT 0,
  rating INTEGER,
  FOREIGN KEY(folder_id) REFERENCES folders(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_files_folder ON files(folder_id);
CREATE INDEX IF NOT EXISTS idx_files_path ON files(path);
CREATE INDEX IF NOT EXISTS idx_files_mtime ON files(mtime DESC);
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE NOT NULL COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS idx_tag_name ON tags(name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS file_tags (
  file_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  confidence REAL DEFAULT 1.0,
  source INTEGER DEFAULT 0,
  PRIMARY KEY(file_id, tag_id),
  FOREIGN KEY(file_id) REFERENCES files(id) ON DELETE CASCADE,
  FOREIGN KEY(tag_id) REFERENCES tags(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_file_tags_tag ON file_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_file_tags_file ON file_tags(file_id);
CREATE TABLE IF NOT EXISTS custom_tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE NOT NULL,
  embedding BLOB NOT NULL,
  threshold REAL DEFAULT 0.25,
  ref_count INTEGER DEFAULT 0,
  enabled INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS color_tags (
  file_id INTEGER NOT NULL,
  color TEXT NOT NULL,
  PRIMARY KEY(file_id, color),
  FOREIGN KEY(file_id) REFERENCES files(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_color_tags_color ON color_tags(color);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

struct ColumnMigration {
  const char* column;
  const char* statement;
};

constexpr ColumnMigration kFolderColumns[] = {
    {"last_scan_time", "ALTER TABLE folders ADD COLUMN last_scan_time INTEGER NOT NULL DEFAULT 0;"},
    {"display_path", "ALTER TABLE folders ADD COLUMN display_path TEXT;"},
};

constexpr ColumnMigration kFileColumns[] = {
    {"display_path", "ALTER TABLE files ADD COLUMN display_path TEXT;"},
    {"embedding", "ALTER TABLE files ADD COLUMN embedding BLOB;"},
    {"ai_processed", "ALTER TABLE files ADD COLUMN ai_processed INTEGER NOT NULL DEFAULT 0;"},
    {"lens", "ALTER TABLE files ADD COLUMN lens TEXT;"},
    {"focal_length", "ALTER TABLE files ADD COLUMN focal_length REAL;"},
    {"exif_checked", "ALTER TABLE files ADD COLUMN exif_checked INTEGER NOT NULL DEFAULT 0;"},
    {"rating", "ALTER TABLE files ADD COLUMN rating INTEGER;"},
    {"overexposed", "ALTER TABLE files ADD COLUMN overexposed INTEGER;"},
    {"underexposed", "ALTER TABLE files ADD COLUMN underexposed INTEGER;"},
    {"eyes_closed", "ALTER TABLE files ADD COLUMN eyes_closed INTEGER;"},
};

constexpr ColumnMigration kFileTagColumns[] = {
    {"confidence", "ALTER TABLE file_tags ADD COLUMN confidence REAL DEFAULT 1.0;"},
    {"source", "ALTER TABLE file_tags ADD COLUMN source INTEGER DEFAULT 0;"},
};

// Lens texts from older readers carried quotes, commas and padding. The partial index below
// shares this WHERE clause word for word, which lets the repair find its rows without reading
// the whole table at every open.
#define VORN_UNTIDY_LENS "lens LIKE '%\"%' OR lens LIKE '%,%' OR lens != TRIM(lens)"
#define VORN_MISSING_DISPLAY_PATH "display_path IS NULL OR display_path = ''"

// Additive indexes only: the file format stays the same and older builds ignore them (none
// uses a function of ours, so every tool can still write the file). Each row of `files`
// carries its embedding, so a query that has to test every row must find what it tests in an
// index, or it reads the whole table:
// - idx_files_folder_mtime keeps the per-folder photo grid off a full sort;
// - idx_files_listing covers the per-folder key, stat and display-path lists (folder tree,
//   scans, thumbnail prewarm) and the file-name search;
// - idx_files_lens covers the lens list, idx_file_tags_tag_file the tag counts and tag search;
// - the partial ones hold only rows waiting for the EXIF or exposure pass or needing a repair.
constexpr const char* kExtraIndexes =
    "CREATE INDEX IF NOT EXISTS idx_files_folder_mtime ON files(folder_id, mtime DESC);"
    "CREATE INDEX IF NOT EXISTS idx_files_listing "
    "ON files(folder_id, path, size, mtime, display_path, filename);"
    "CREATE INDEX IF NOT EXISTS idx_files_lens ON files(lens) WHERE lens IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS idx_file_tags_tag_file ON file_tags(tag_id, file_id);"
    "CREATE INDEX IF NOT EXISTS idx_files_exif_pending ON files(id) WHERE exif_checked = 0;"
    "CREATE INDEX IF NOT EXISTS idx_files_exposure_pending ON files(id) WHERE overexposed IS NULL;"
    "CREATE INDEX IF NOT EXISTS idx_files_display_missing ON files(id) "
    "WHERE " VORN_MISSING_DISPLAY_PATH
    ";"
    "CREATE INDEX IF NOT EXISTS idx_files_lens_untidy ON files(id) WHERE " VORN_UNTIDY_LENS ";";

// Rows written before display paths existed show their key. Keys are not lower-cased here:
// on Linux a key keeps its letter case (two files may differ only in case), so folding stored
// keys would detach every row from the file the scanner finds.
constexpr const char* kPathFixups =
    "UPDATE folders SET display_path = path WHERE " VORN_MISSING_DISPLAY_PATH
    ";"
    "UPDATE files SET display_path = path WHERE " VORN_MISSING_DISPLAY_PATH ";";

// By the function the EXIF reader tidies what it reads with (utils/lens_text.h), so that a
// lens stored at import is left as it is here.
constexpr const char* kLensCleanup =
    "UPDATE files SET lens = tidy_lens_text(lens) WHERE " VORN_UNTIDY_LENS ";";

#undef VORN_UNTIDY_LENS
#undef VORN_MISSING_DISPLAY_PATH

std::vector<std::string> table_columns(sqlite3* db, const char* table) {
  Statement statement(db, std::string("PRAGMA table_info(") + table + ")");
  std::vector<std::string> names;
  while (statement.step()) names.push_back(statement.text(1));
  return names;
}

void add_missing_columns(sqlite3* db, const char* table, std::span<const ColumnMigration> wanted) {
  const std::vector<std::string> present = table_columns(db, table);
  for (const ColumnMigration& migration : wanted) {
    if (std::find(present.begin(), present.end(), migration.column) == present.end()) {
      exec_batch(db, migration.statement);
    }
  }
}

// WAL first, so that creating or migrating a library is not one synced commit per statement.
// SQLite's own synchronous mode (FULL) stays: each commit syncs the -wal before it is
// answered, so an answered edit survives a power loss (bench/checkpoint_bench measures it).
void use_write_ahead_log(sqlite3* db) {
  try {
    exec_batch(db, "PRAGMA journal_mode=WAL;");
  } catch (const SqliteError&) {
    // The library still works in its old journal mode (for example on a file system without
    // shared memory); nothing depends on WAL.
  }
}

// No memory map (mmap_size stays 0): a library file shortened under the running program (a
// backup copied over it) would end the process with SIGBUS at the first read of a mapped page
// past its new end, where plain reads give an error the caller can answer. The page cache is
// raised instead, to hold what the photo grid reads (2000 rows with their 3 KB embeddings
// inline), so a grid refresh reads from memory rather than the file.
void cache_the_grid(sqlite3* db) { exec_batch(db, "PRAGMA cache_size=-16384;"); }

// Statement journals in memory: each row of a batched write (an upsert may abort part-way, so
// SQLite journals the pages it touches) would otherwise spill to a temporary file after 64 KB
// of a transaction, costing several disk writes per row: a scan ran at half its speed.
void keep_temporary_data_in_memory(sqlite3* db) { exec_batch(db, "PRAGMA temp_store=MEMORY;"); }

// Set on its own and checked: in one batch with the journal pragma a failure there would skip
// it. Foreign keys carry every cascade of the schema; a library must never run without them.
void enable_foreign_keys(sqlite3* db) {
  exec_batch(db, "PRAGMA foreign_keys=ON;");
  Statement check(db, "PRAGMA foreign_keys");
  if (!check.step() || check.integer(0) != 1)
    throw SqliteError("foreign keys could not be enabled");
}

// Opens the library file, sets the connection up and brings the schema up to date; also for
// a connection opened again in place of the first. Throws SqliteError.
SqliteConnection connect_library(const std::string& path) {
  SqliteConnection connection = open_sqlite(path);
  sqlite3* db = connection.get();
  sqlite3_busy_timeout(db, 5000);
  register_search_functions(db);
  use_write_ahead_log(db);
  cache_the_grid(db);
  keep_temporary_data_in_memory(db);
  exec_batch(db, kSchema);
  add_missing_columns(db, "folders", kFolderColumns);
  add_missing_columns(db, "files", kFileColumns);
  exec_batch(db, "CREATE INDEX IF NOT EXISTS idx_files_ai ON files(ai_processed);");
  exec_batch(db, kExtraIndexes);
  add_missing_columns(db, "file_tags", kFileTagColumns);
  exec_batch(db, kPathFixups);
  // As the search functions are, it is used by statements only: no index, view or trigger names
  // it, so other tools can still write the file.
  register_sql_function(db, "tidy_lens_text", 1, sql_text_map_function<tidy_lens_text>);
  exec_batch(db, kLensCleanup);
  enable_foreign_keys(db);
  return connection;
}

// connect_library, or when the -wal beside the library keeps it from opening (another
// database's, or damaged), the same from db.sqlite alone with that -wal set aside.
SqliteConnection connect_library_or_set_wal_aside(const std::string& path) {
  try {
    return connect_library(path);
  } catch (const SqliteError& with_wal) {
    if (!with_wal.is_damage()) throw;
    const std::optional<WalSetAsideAtStart> aside =
        WalSetAsideAtStart::set_aside(path, with_wal.what());
    if (!aside) throw;
    try {
      return connect_library(path);
    } catch (const SqliteError&) {
      aside->put_back();
    }
    throw with_wal;
  }
}

}  // namespace

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path,
                                                 CheckpointSchedule::Delays checkpoints) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return make_error(error.message());
  }
  try {
    name_what_recovery_drops(path.string());
    SqliteConnection connection = connect_library_or_set_wal_aside(path.string());
    std::error_code absolute_error;
    // Absolute: a later change of the working directory must not look like a lost file.
    LibraryFile file{.path = std::filesystem::absolute(path, absolute_error).string()};
    // The file is open and written by now, so this is the file the connection holds.
    if (struct stat info{}; ::stat(file.path.c_str(), &info) == 0) {
      file.device = info.st_dev;
      file.inode = info.st_ino;
    }
    sqlite3* db = connection.get();
    std::shared_ptr<Database> database(
        new Database(std::move(connection), std::move(file), checkpoints));
    {
      const MutexLock lock(database->mutex_);
      database->embeddings_.watch(db);
    }
    // Only now, with the connection set up: the schedule's thread uses it. The -wal of an
    // earlier run (stopped by a kill, or a version that never checkpointed) may hold what the
    // library file lacks.
    database->checkpoints_.note_write();
    return database;
  } catch (const SqliteError& e) {
    return make_error(e.what());
  }
}

Database::Database(SqliteConnection connection, LibraryFile file,
                   CheckpointSchedule::Delays checkpoints)
    : file_(std::move(file)),
      wal_(file_.inode != 0 ? file_.path : std::string(), connection.get()),
      connection_(std::move(connection)),
      checkpoints_(checkpoints, [this] {
        const Result<CheckpointReach> reach = checkpoint();
        // A poisoned lock: nothing more to do.
        return !reach.ok() || *reach == CheckpointReach::kWalEmptied;
      }) {}

Database::~Database() {
  MutexLock lock(mutex_);
  settled_.wait(lock, [this]() REQUIRES(mutex_) { return !settling_; });
  if (connection_ && !edits_refused_ &&
      wal_.inspect(WalLook::kEveryFrameToCopy).state == WalState::kSound) {
    allow_checkpoint_at_close(connection_.get());
  }
}

Result<Database::CheckpointReach> Database::checkpoint() {
  return locked_releasable([this](sqlite3* /*db*/, MutexLock& lock) REQUIRES(mutex_) {
    // One at a time (the schedule's and a caller's): a second would find the first busy.
    settled_.wait(lock, [this]() REQUIRES(mutex_) { return !settling_; });
    if (edits_refused_ || !wal_.watching()) return CheckpointReach::kWalEmptied;
    const uint64_t covered = wal_.answered_writes();
    SettleOutcome outcome;
    std::shared_ptr<const WalFiles> files = wal_.files();
    settling_ = true;
    {
      const Unlocked unlocked(lock);
      outcome = settle_checkpoint(file_.path, *files);
      // Let go before the lock is held again: the files may be let go of once it is.
      files.reset();
    }
    settling_ = false;
    settled_.notify_all();
    CheckpointReach reach = CheckpointReach::kWalStillHolds;
    switch (outcome.kind) {
      case SettleOutcome::kEmptied:
        wal_.note_emptied(covered);
        reach = CheckpointReach::kWalEmptied;
        break;
      case SettleOutcome::kHeldBack:
        wal_.note_checkpoint_worked();
        break;
      case SettleOutcome::kDamaged:
        break;
      case SettleOutcome::kFailed:
        wal_.note_checkpoint_failed(outcome.error);
        break;
    }
    // Damage this checkpoint or a call found while it ran, looked at again now that its
    // connection is closed.
    if (std::exchange(repair_after_settle_, false) || outcome.kind == SettleOutcome::kDamaged) {
      (void)find_and_repair_wal_damage(lock, WalLook::kEveryFrameToCopy);
    }
    return reach;
  });
}

// Outside the analysis, which cannot follow a lock handed out to the caller.
Database::FinalHold Database::checkpoint_for_exit() NO_THREAD_SAFETY_ANALYSIS {
  auto lock = std::make_unique<MutexLock>(mutex_);
  if (!poisoned_ && !edits_refused_ && file_still_at_path()) {
    // Waits for the schedule's checkpoint, whose connection would hold the -wal's readers,
    // and which repairs damage found meanwhile as it ends.
    const auto settled = [this]() REQUIRES(mutex_) { return !settling_; };
    settled_.wait(*lock, settled);
    (void)find_and_repair_wal_damage(*lock, WalLook::kEveryFrameToCopy);
    settled_.wait(*lock, settled);
    if (!poisoned_ && !edits_refused_) {
      if (wal_.inspect(WalLook::kEveryFrameToCopy).state == WalState::kSound) {
        wal_.checkpoint_fully(connection_.get());
      } else {
        log_warn(log_target::kVorn,
                 "{}-wal could not be checked before the last checkpoint: it is left for the "
                 "next start",
                 file_.path);
      }
    }
  }
  return FinalHold(std::move(lock));
}

std::optional<std::string> Database::find_and_repair_wal_damage(MutexLock& lock, WalLook look) {
  for (;;) {
    const WalFinding first = wal_.inspect(look);
    if (!is_damage(first.state)) return std::nullopt;
    // A fresh -wal and a connection opened again need this process's other connections to
    // the library closed. The schedule's checkpoint has one, and one of its syncs may take
    // seconds on a slow disk: its end repairs what was found, and no call waits meanwhile.
    if (settling_) {
      repair_after_settle_ = true;
      return std::string(kWalDamaged);
    }
    // The embedding matrix's reader too, whose full read runs without the lock.
    embeddings_.wait_until_idle(lock);
    if (settling_) continue;
    // Looked at again: another call may have repaired it during the wait (the files now
    // watched are then fresh ones), and only damage a second look finds is acted on.
    WalFinding damage = wal_.inspect(look);
    if (damage.state != first.state) continue;
    switch (damage.state) {
      case WalState::kWalLeftPath:
        // Saved by a checkpoint from the file still open, when its frames hold.
        damage.state = wal_.files()->check_open_wal();
        if (damage.state == WalState::kSound) return wal_.save_from_open_wal(connection_.get());
        if (damage.state == WalState::kCannotTell) return std::nullopt;
        break;
      case WalState::kShmCutShort:
      case WalState::kShmWentBack:
        if (wal_.wal_as_last_seen()) {
          log_warn(
              log_target::kVorn,
              "{}-shm was {} by another program while VORN runs: the library is opened "
              "again and SQLite rebuilds its index from the -wal, nothing is lost",
              file_.path,
              damage.state == WalState::kShmCutShort ? "cut short" : "put back to an older copy");
          open_again();
          return std::nullopt;
        }
        break;
      default:
        break;
    }
    // Nothing is copied from a -wal that is not the one SQLite's index describes: the damaged
    // files are set aside and db.sqlite opened alone.
    if (!wal_.set_aside(damage)) {
      refuse_edits(kWalNotSetAside);
      return std::string(kWalNotSetAside);
    }
    open_again();
    return std::string(kWalDamaged);
  }
}

void Database::open_again() {
  // Closed without a checkpoint (as every connection of ours, see db/sqlite.h), which would
  // copy from the -wal as the -shm's index names it.
  connection_.reset();
  wal_.let_go();
  ++connection_generation_;
  try {
    connection_ = connect_library(file_.path);
    embeddings_.watch(connection_.get());
    wal_.watch(connection_.get());
  } catch (const SqliteError& e) {
    log_error(log_target::kVorn, "cannot open the library {} again: {}", file_.path, e.what());
    poisoned_ = true;
  }
}

bool Database::file_still_at_path() const {
  if (file_.inode == 0) return true;  // not a plain file path (a URI): nothing to compare
  struct stat info {};
  if (::stat(file_.path.c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
  return info.st_dev == file_.device && info.st_ino == file_.inode;
}

void Database::refuse_edits(std::string_view answer) {
  if (edits_refused_) return;
  edits_refused_ = answer;
  if (answer == kLibraryFileGone) {
    log_error(log_target::kVorn,
              "library file {} is no longer the one VORN opened (deleted or replaced while it "
              "runs): every later edit is refused",
              file_.path);
  }
  // Reads still answer from the open file; writes fail before they write.
  sqlite3_exec(connection_.get(), "PRAGMA query_only=1", nullptr, nullptr, nullptr);
}

}  // namespace vorn
