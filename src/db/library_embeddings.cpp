#include "db/library_embeddings.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "db/sqlite.h"
#include "utils/logging.h"

namespace vorn {

namespace {

// Past this many noted photos one full read is cheaper than as many single-row reads.
constexpr std::size_t kMaxNoted = 2048;

// Only rows inside the embedded set before or after the write are noted, so that scanning new
// photos or queueing them costs nothing here. UPDATE OF lists every column that decides
// membership or content; an ON CONFLICT DO UPDATE fires it too, and so do the deletes of a
// foreign-key cascade.
constexpr const char* kTriggers = R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS embedded_photo_inserted AFTER INSERT ON main.files
WHEN NEW.ai_processed >= 2 AND NEW.embedding IS NOT NULL
BEGIN SELECT embedded_photo_written(NEW.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS embedded_photo_updated
AFTER UPDATE OF id, embedding, ai_processed ON main.files
WHEN (OLD.ai_processed >= 2 AND OLD.embedding IS NOT NULL)
  OR (NEW.ai_processed >= 2 AND NEW.embedding IS NOT NULL)
BEGIN SELECT embedded_photo_written(OLD.id), embedded_photo_written(NEW.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS embedded_photo_deleted AFTER DELETE ON main.files
WHEN OLD.ai_processed >= 2 AND OLD.embedding IS NOT NULL
BEGIN SELECT embedded_photo_written(OLD.id); END;
)sql";

constexpr const char* kEmbeddedRows =
    "FROM files WHERE ai_processed >= 2 AND embedding IS NOT NULL";

int64_t pragma_value(sqlite3* db, const char* name) {
  Statement statement(db, std::string("PRAGMA ") + name);
  statement.step();
  return statement.integer(0);
}

// Rows copied out of SQLite: a blob is valid only until the next step.
struct RowBatch {
  std::vector<int64_t> ids;
  std::vector<std::byte> blobs;  // one after another, `dimensions` floats each
};

// Rows per batch: three quarters of a megabyte at 768 floats, few enough handovers to cost
// nothing, small enough to stay in the cache between the two threads.
constexpr std::size_t kBatchRows = 256;

// Adds the rows of each batch handed over to a matrix on a thread of its own, so that laying
// them out (and faulting in the matrix's fresh pages) overlaps SQLite reading the next batch:
// the full read then takes about as long as SQLite's read alone. The batches are added in the
// order handed over, so the rows keep the order of a read on one thread.
class MatrixFiller {
 public:
  MatrixFiller(EmbeddingMatrix& matrix, std::size_t dimensions)
      : matrix_(matrix), blob_bytes_(dimensions * sizeof(float)), thread_([this] { work(); }) {}
  // Stops after the batch being added, if any.
  ~MatrixFiller() {
    {
      const MutexLock lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  MatrixFiller(const MatrixFiller&) = delete;
  MatrixFiller& operator=(const MatrixFiller&) = delete;

  // Takes `batch`'s rows once the batch before is added, and leaves `batch` empty to be filled
  // again. Rethrows what adding an earlier batch threw.
  void hand_over(RowBatch& batch) {
    MutexLock lock(mutex_);
    changed_.wait(lock, [this]() REQUIRES(mutex_) { return !pending_full_; });
    if (failure_) std::rethrow_exception(failure_);
    std::swap(batch, pending_);
    batch.ids.clear();
    batch.blobs.clear();
    pending_full_ = true;
    lock.unlock();
    changed_.notify_all();
  }
  // Returns once every batch handed over is added; rethrows what adding one threw.
  void finish() {
    MutexLock lock(mutex_);
    changed_.wait(lock, [this]() REQUIRES(mutex_) { return !pending_full_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void work() {
    MutexLock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this]() REQUIRES(mutex_) { return stopping_ || pending_full_; });
      if (stopping_) return;
      // The reader touches pending_ only once it is marked empty again.
      lock.unlock();
      try {
        for (std::size_t row = 0; row < pending_.ids.size(); ++row) {
          matrix_.add(pending_.ids[row],
                      std::span(pending_.blobs).subspan(row * blob_bytes_, blob_bytes_));
        }
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      pending_full_ = false;
      changed_.notify_all();
    }
  }

  EmbeddingMatrix& matrix_;
  const std::size_t blob_bytes_;
  Mutex mutex_;
  CondVar changed_;
  // Passed between the two threads by pending_full_: the reader fills it while it is false,
  // the worker adds it while it is true, neither under the lock.
  RowBatch pending_;
  bool pending_full_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  std::thread thread_;  // last: starts once the members it uses are made
};

}  // namespace

LibraryEmbeddings::LibraryEmbeddings() { noted_.reserve(kMaxNoted); }

void LibraryEmbeddings::watch(sqlite3* db) {
  if (sqlite3_create_function(db, "embedded_photo_written", 1, SQLITE_UTF8, this, &on_write,
                              nullptr, nullptr) != SQLITE_OK) {
    throw SqliteError(sqlite3_errmsg(db));
  }
  exec_batch(db, kTriggers);
  stale_ = true;
  noted_.clear();
}

void LibraryEmbeddings::on_write(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  static_cast<LibraryEmbeddings*>(sqlite3_user_data(context))->note(sqlite3_value_int64(argv[0]));
  sqlite3_result_null(context);
}

void LibraryEmbeddings::note(int64_t file_id) noexcept {
  if (stale_) return;
  if (noted_.size() == kMaxNoted) {
    stale_ = true;
    noted_.clear();
    return;
  }
  noted_.push_back(file_id);
}

const EmbeddingMatrix& LibraryEmbeddings::in_step(MutexLock& lock, sqlite3* db,
                                                  std::size_t dimensions) {
  for (;;) {
    if (reading_) {
      ++waiting_;
      read_done_.wait(lock, [this] { return !reading_; });
      if (--waiting_ == 0) read_done_.notify_all();  // for wait_until_idle
    }
    // data_version moves only with other connections' commits: this connection's own writes
    // are the noted ones.
    const int64_t version = pragma_value(db, "data_version");
    if (version != data_version_ || dimensions != matrix_.dimensions()) stale_ = true;
    data_version_ = version;
    if (!stale_) break;
    // Again after a failed or overrun read: the loop ends once a read was kept in step.
    read_all(lock, db, dimensions);
  }
  if (!noted_.empty()) read_noted(db);
  return matrix_;
}

void LibraryEmbeddings::read_all(MutexLock& lock, sqlite3* db, std::size_t dimensions) {
  // Freed before the new one is read: never two matrices at once.
  matrix_.reset(dimensions, 0);
  ++full_reads_;
  const char* file = sqlite3_db_filename(db, "main");
  // Without the library's memory map: one read from end to end through SQLite's page cache
  // costs less than faulting every page of the file into a fresh map.
  SqliteConnection reader = open_sqlite_read_only(file != nullptr ? file : "");
  exec_batch(reader.get(), "BEGIN");
  // The first read fixes the reader's view of the library while the lock keeps this
  // connection's writes out: each write is either in that view or noted after it.
  Statement(reader.get(), "SELECT 1 FROM files LIMIT 1").step();
  noted_.clear();
  stale_ = false;
  reading_ = true;
  try {
    const Unlocked unlocked(lock);
    if (before_full_read_rows) before_full_read_rows();
    read_rows(reader.get(), dimensions);
    exec_batch(reader.get(), "COMMIT");
  } catch (...) {
    reading_ = false;
    stale_ = true;
    matrix_.reset(dimensions, 0);
    read_done_.notify_all();
    throw;
  }
  reading_ = false;
  read_done_.notify_all();
  log_info(log_target::kVorn, "embedding matrix: {} photos of {} floats, {} bytes held",
           matrix_.rows(), dimensions, matrix_.bytes());
}

void LibraryEmbeddings::read_rows(sqlite3* reader, std::size_t dimensions) {
  // Room for every photo, counted in an index alone: an exact count would read every row,
  // which costs as much as the read itself. The photos still waiting for the AI queue join
  // one by one later; without room for them the first would copy the whole matrix into a
  // larger one, holding the library's lock the while. Room past the rows read is never
  // written, and memory never written is never given to the process.
  Statement done(reader, "SELECT COUNT(*) FROM files");
  done.step();
  matrix_.reset(dimensions, static_cast<std::size_t>(done.integer(0)));
  Statement rows(reader, std::string("SELECT id, embedding ") + kEmbeddedRows);
  const std::size_t blob_bytes = dimensions * sizeof(float);
  RowBatch batch;
  MatrixFiller filler(matrix_, dimensions);
  while (rows.step()) {
    const std::span<const std::byte> blob = rows.blob(1);
    if (blob.size() / 4 != dimensions) continue;
    batch.ids.push_back(rows.integer(0));
    batch.blobs.insert(batch.blobs.end(), blob.begin(), blob.begin() + blob_bytes);
    if (batch.ids.size() == kBatchRows) filler.hand_over(batch);
  }
  if (!batch.ids.empty()) filler.hand_over(batch);
  filler.finish();
}

void LibraryEmbeddings::read_noted(sqlite3* db) {
  stale_ = true;
  std::sort(noted_.begin(), noted_.end());
  noted_.erase(std::unique(noted_.begin(), noted_.end()), noted_.end());
  matrix_.remove(noted_);
  Statement row(db, std::string("SELECT embedding ") + kEmbeddedRows + " AND id = ?1");
  for (const int64_t id : noted_) {
    row.reset();
    row.bind(1, id);
    if (!row.step()) continue;
    const std::span<const std::byte> blob = row.blob(0);
    if (blob.size() / 4 == matrix_.dimensions()) matrix_.add(id, blob);
  }
  noted_.clear();
  stale_ = false;
}

}  // namespace vorn
