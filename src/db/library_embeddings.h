// The matrix of the library's embedded photos, kept in step with every write to the library.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "db/embedding_matrix.h"
#include "utils/mutex.h"

namespace vorn {

// Holds the photos of Database::get_all_embeddings whose embeddings have one length. Writes
// through the watched connection are caught by temporary triggers on `files`, whatever method
// or cascade makes them, and note the ids of the photos that entered, left or changed within
// that set; the next read re-reads just those rows. A commit by another connection, a change
// of length or too many noted ids make the next read a full one. A rolled-back write leaves a
// noted id behind, which re-reads as it was: harmless.
//
// A full read goes through a read-only connection of its own, without the database lock, so
// that the library's other methods go on meanwhile; writes made during it are noted as usual
// and re-read after it. A caller that comes while one runs waits for it rather than starting
// another. The old matrix is freed before the new one is read: never two at once.
// Used only under the database lock.
class LibraryEmbeddings {
 public:
  LibraryEmbeddings();
  LibraryEmbeddings(const LibraryEmbeddings&) = delete;
  LibraryEmbeddings& operator=(const LibraryEmbeddings&) = delete;

  // Installs the triggers and their callback on `db`, which must outlive neither this object
  // nor its use, and reads the matrix in full next time (`db` may be a connection opened in
  // place of an earlier one). Throws SqliteError.
  void watch(sqlite3* db);
  // Returns once no full read runs and no caller waits for one: then no connection of this
  // object's is open, and no caller holds the watched connection across a wait.
  void wait_until_idle(MutexLock& lock) {
    ++waiting_until_idle_;
    read_done_.wait(lock, [this] { return !reading_ && waiting_ == 0; });
    --waiting_until_idle_;
  }

  // The matrix of rows with `dimensions` floats, first brought in step with `db`. `lock` holds
  // the database lock; it is released while a full read runs or is waited for, and held again
  // on return. Logs the matrix's size after each full read. Throws SqliteError; a failed read
  // leaves the matrix to be read in full next time.
  // REQUIRES: `db` is a file's connection, the one watch() was given.
  const EmbeddingMatrix& in_step(MutexLock& lock, sqlite3* db, std::size_t dimensions);

  // What tests observe (under the lock): the full reads made so far, and the callers waiting
  // for one that runs. `before_full_read_rows` runs inside each full read, without the lock,
  // once the read's view of the library is fixed.
  std::size_t full_reads() const { return full_reads_; }
  std::size_t waiting() const { return waiting_; }
  std::size_t waiting_until_idle() const { return waiting_until_idle_; }
  std::function<void()> before_full_read_rows;

 private:
  static void on_write(sqlite3_context* context, int argc, sqlite3_value** argv);
  void note(int64_t file_id) noexcept;
  void read_all(MutexLock& lock, sqlite3* db, std::size_t dimensions);
  void read_rows(sqlite3* reader, std::size_t dimensions);
  void read_noted(sqlite3* db);

  EmbeddingMatrix matrix_;
  // Reserved in full up front, so that noting an id never allocates inside SQLite's callback.
  std::vector<int64_t> noted_;
  bool stale_ = true;
  int64_t data_version_ = -1;
  // While set, matrix_ belongs to the full read that runs without the lock.
  bool reading_ = false;
  CondVar read_done_;
  std::size_t full_reads_ = 0;
  std::size_t waiting_ = 0;
  std::size_t waiting_until_idle_ = 0;  // callers of wait_until_idle, for tests to see
};

}  // namespace vorn
