// The matrix of the library's embedded photos, kept in step with every write to the library.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/embedding_matrix.h"

namespace vorn {

// Holds the photos of Database::get_all_embeddings whose embeddings have one length. Writes
// through the watched connection are caught by temporary triggers on `files`, whatever method
// or cascade makes them, and note the ids of the photos that entered, left or changed within
// that set; the next read re-reads just those rows. A commit by another connection, a change
// of length or too many noted ids make the next read a full one. A rolled-back write leaves a
// noted id behind, which re-reads as it was: harmless.
// Used only under the database lock.
class LibraryEmbeddings {
 public:
  LibraryEmbeddings();
  LibraryEmbeddings(const LibraryEmbeddings&) = delete;
  LibraryEmbeddings& operator=(const LibraryEmbeddings&) = delete;

  // Installs the triggers and their callback on `db`, which must outlive neither this object
  // nor its use. Throws SqliteError.
  void watch(sqlite3* db);

  // The matrix of rows with `dimensions` floats, first brought in step with `db`. Throws
  // SqliteError; a failed read leaves the matrix to be read in full next time.
  const EmbeddingMatrix& in_step(sqlite3* db, std::size_t dimensions);

 private:
  static void on_write(sqlite3_context* context, int argc, sqlite3_value** argv);
  void note(int64_t file_id) noexcept;
  void read_all(sqlite3* db, std::size_t dimensions);
  void read_noted(sqlite3* db);

  EmbeddingMatrix matrix_;
  // Reserved in full up front, so that noting an id never allocates inside SQLite's callback.
  std::vector<int64_t> noted_;
  bool stale_ = true;
  int64_t data_version_ = -1;
};

}  // namespace vorn
