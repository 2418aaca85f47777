#include "db/library_embeddings.h"

#include <algorithm>
#include <string>

#include "db/sqlite.h"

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

int64_t data_version(sqlite3* db) {
  Statement statement(db, "PRAGMA data_version");
  statement.step();
  return statement.integer(0);
}

}  // namespace

LibraryEmbeddings::LibraryEmbeddings() { noted_.reserve(kMaxNoted); }

void LibraryEmbeddings::watch(sqlite3* db) {
  if (sqlite3_create_function(db, "embedded_photo_written", 1, SQLITE_UTF8, this, &on_write,
                              nullptr, nullptr) != SQLITE_OK) {
    throw SqliteError(sqlite3_errmsg(db));
  }
  exec_batch(db, kTriggers);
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

const EmbeddingMatrix& LibraryEmbeddings::in_step(sqlite3* db, std::size_t dimensions) {
  // data_version moves only with other connections' commits: this connection's own writes
  // are the noted ones.
  const int64_t version = data_version(db);
  if (version != data_version_ || dimensions != matrix_.dimensions()) stale_ = true;
  data_version_ = version;
  if (stale_) {
    read_all(db, dimensions);
  } else if (!noted_.empty()) {
    read_noted(db);
  }
  return matrix_;
}

void LibraryEmbeddings::read_all(sqlite3* db, std::size_t dimensions) {
  stale_ = true;
  noted_.clear();
  Statement count(
      db, std::string("SELECT COUNT(*) ") + kEmbeddedRows + " AND length(embedding) / 4 = ?1");
  count.bind(1, static_cast<int64_t>(dimensions));
  count.step();
  matrix_.reset(dimensions, static_cast<std::size_t>(count.integer(0)));
  Statement rows(db, std::string("SELECT id, embedding ") + kEmbeddedRows);
  while (rows.step()) {
    const std::span<const std::byte> blob = rows.blob(1);
    if (blob.size() / 4 == dimensions) matrix_.add(rows.integer(0), blob);
  }
  stale_ = false;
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
