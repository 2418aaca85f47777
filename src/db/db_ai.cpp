// Embeddings, AI progress codes and custom tags.
#include <string>

#include "db/background_commit.h"
#include "db/database.h"
#include "db/embedding_blob.h"
#include "db/locked_call.h"
#include "db/pending_rows.h"

namespace vorn {

namespace {

// Column 0 must be the id and column 1 the embedding. Both callers filter out NULL embeddings in
// their SQL, so each blob decoded here is a stored one; no rows gives an empty vector.
std::vector<Database::EmbeddedPhoto> collect_embedded(Statement& statement) {
  std::vector<Database::EmbeddedPhoto> photos;
  while (statement.step()) {
    photos.push_back({statement.integer(0), blob_to_embedding(statement.blob(1))});
  }
  return photos;
}

}  // namespace

// An empty optional means no photo has this id. A photo whose embedding is NULL still yields a row
// and goes on to blob_to_embedding; has_embedding tells the two apart.
Result<std::optional<std::vector<float>>> Database::get_embedding(int64_t file_id) {
  return locked([&](sqlite3* db) -> std::optional<std::vector<float>> {
    Statement statement(db, "SELECT embedding FROM files WHERE id=?1");
    statement.bind(1, file_id);
    if (!statement.step()) return std::nullopt;
    return blob_to_embedding(statement.blob(0));
  });
}

// False covers both an unknown id and a photo without an embedding. The query selects a constant,
// so no vector is read or decoded.
Result<bool> Database::has_embedding(int64_t file_id) {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT 1 FROM files WHERE id=?1 AND embedding IS NOT NULL");
    statement.bind(1, file_id);
    return statement.step();
  });
}

// Leaves ai_processed as it is: the vector shows up in get_all_embeddings only once
// set_ai_processed has stored 2 or more. An unknown id changes no row.
Result<void> Database::set_embedding(int64_t file_id, const std::vector<float>& embedding) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    const std::vector<std::byte> blob = embedding_to_blob(embedding);
    Statement(db, "UPDATE files SET embedding=?1 WHERE id=?2")
        .bind(1, std::span<const std::byte>(blob))
        .bind(2, file_id)
        .run();
  });
}

// The stored number decides which queries see the photo: 0 puts it in get_ai_pending, 2 or more
// admits its embedding to the matrix and eye queries, and 1 does neither.
Result<void> Database::set_ai_processed(int64_t file_id, AiProgress code) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    Statement(db, "UPDATE files SET ai_processed=?1 WHERE id=?2")
        .bind(1, static_cast<int64_t>(code))
        .bind(2, file_id)
        .run();
  });
}

Result<std::vector<Database::EmbeddedPhoto>> Database::get_all_embeddings() {
  return locked([&](sqlite3* db) {
    Statement statement(
        db, "SELECT id, embedding FROM files WHERE ai_processed >= 2 AND embedding IS NOT NULL");
    return collect_embedded(statement);
  });
}

// The matrix is lent to the callback instead of returned, so it is read inside the locked call.
// The callback should copy whatever it needs later and not keep the reference.
Result<void> Database::read_embedding_matrix(
    std::size_t dimensions, const std::function<void(const EmbeddingMatrix&)>& use) {
  return locked_releasable([&](sqlite3* db, MutexLock& lock) REQUIRES(mutex_) {
    use(embeddings_.in_step(lock, db, dimensions));
  });
}

// Makes the same in_step call as read_embedding_matrix but drops the result, so the work is done
// before a reader asks. With no caller to name the vector size, it is taken from the stored data.
Result<void> Database::prepare_embedding_matrix() {
  return locked_releasable([&](sqlite3* db, MutexLock& lock) REQUIRES(mutex_) {
    int64_t dimensions = 0;
    {  // done before the lock is released: a statement left mid-step keeps a read open
      // The unary + keeps SQLite off the ai_processed index: through it, every done photo's
      // row was read and sorted by id, a second full read of the library before the real one.
      // Backwards by rowid the first embedded photo met is the answer.
      Statement newest(
          db,
          "SELECT length(embedding) / 4 FROM files "
          "WHERE +ai_processed >= 2 AND embedding IS NOT NULL ORDER BY id DESC LIMIT 1");
      // Without a finished, embedded photo there is no size to build with, so this succeeds and
      // leaves embeddings_ untouched.
      if (!newest.step()) return;
      // SQLite's length() counts a blob's bytes and a float takes four: a 2048-byte blob gives 512
      // dimensions.
      dimensions = newest.integer(0);
    }
    embeddings_.in_step(lock, db, static_cast<std::size_t>(dimensions));
  });
}

// NULL in eyes_closed means not yet judged. set_eyes_closed stores 0 or 1, and either answer takes
// the photo off this list; a refresh with a new size or mtime puts NULL back.
Result<std::vector<Database::EmbeddedPhoto>> Database::get_eyes_pending() {
  return locked([&](sqlite3* db) {
    Statement statement(
        db,
        "SELECT id, embedding FROM files "
        "WHERE ai_processed >= 2 AND embedding IS NOT NULL AND eyes_closed IS NULL");
    return collect_embedded(statement);
  });
}

// There is no offset: photos leave the list as their code moves off 0, so asking again gives the
// next ones. A photo left at 0 comes back on every call.
Result<std::vector<Database::PendingPhoto>> Database::get_ai_pending(int64_t limit) {
  return locked([&](sqlite3* db) {
    Statement statement(db,
                        "SELECT id, COALESCE(display_path, path) FROM files WHERE ai_processed = 0 "
                        "ORDER BY id LIMIT ?1");
    statement.bind(1, limit);
    return collect_pending(statement);
  });
}

// A name already stored keeps its first embedding and threshold: if "dog" exists with 0.25, adding
// it with 0.3 returns the existing id and 0.25 stays.
Result<int64_t> Database::add_custom_tag(std::string_view name, const std::vector<float>& embedding,
                                         double threshold) {
  return locked([&](sqlite3* db) {
    const std::vector<std::byte> blob = embedding_to_blob(embedding);
    Statement(db,
              "INSERT OR IGNORE INTO custom_tags(name, embedding, threshold) VALUES(?1, ?2, ?3)")
        .bind(1, name)
        .bind(2, std::span<const std::byte>(blob))
        .bind(3, threshold)
        .run();
    // The id is looked up by name because an ignored insert creates no row whose id could be
    // taken.
    Statement lookup(db, "SELECT id FROM custom_tags WHERE name=?1");
    lookup.bind(1, name);
    // OR IGNORE also skips rows that break other constraints, such as NOT NULL, without an error.
    // A missing row here turns that into a failure.
    if (!lookup.step()) throw SqliteError(std::string(kNoRows));
    return lookup.integer(0);
  });
}

// The photo count is matched by tag name, ignoring case, since custom_tags holds no link to tags.
// DISTINCT counts a photo tagged both "Dog" and "dog" once, and a custom tag without photos is
// still listed, with 0.
Result<std::vector<CustomTagRecord>> Database::get_custom_tags() {
  return locked([&](sqlite3* db) {
    Statement statement(db,
                        "SELECT ct.id, ct.name, ct.threshold, ct.ref_count, ct.enabled, (SELECT "
                        "COUNT(DISTINCT ft.file_id) FROM file_tags ft JOIN tags t ON t.id = "
                        "ft.tag_id WHERE t.name = ct.name COLLATE NOCASE) FROM custom_tags ct "
                        "ORDER BY ct.id");
    std::vector<CustomTagRecord> records;
    while (statement.step()) {
      // Filled by position, so the SELECT's column order must follow the fields of
      // CustomTagRecord.
      records.push_back({statement.integer(0), statement.text(1), statement.real(2),
                         statement.integer(3), statement.integer(4), statement.integer(5)});
    }
    return records;
  });
}

Result<std::optional<std::string>> Database::get_custom_tag_name(int64_t id) {
  return locked([&](sqlite3* db) -> std::optional<std::string> {
    Statement statement(db, "SELECT name FROM custom_tags WHERE id=?1");
    statement.bind(1, id);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
  });
}

// Once the row is gone, its name no longer makes photos pending in the two queries below. An
// unknown id deletes nothing.
Result<void> Database::delete_custom_tag(int64_t id) {
  return locked(
      [&](sqlite3* db) { Statement(db, "DELETE FROM custom_tags WHERE id=?1").bind(1, id).run(); });
}

// Photos lacking a link to at least one custom tag; the two pagings append their own clauses.
constexpr std::string_view kCustomTagPendingSelect =
    "SELECT f.id, COALESCE(f.display_path, f.path) FROM files f "
    "WHERE EXISTS ("
    "SELECT 1 FROM custom_tags ct "
    "WHERE NOT EXISTS ("
    "SELECT 1 FROM file_tags ft JOIN tags t ON t.id = ft.tag_id "
    "WHERE ft.file_id = f.id AND t.name = ct.name COLLATE NOCASE"
    "))";

// With custom tags "dog" and "beach", a photo linked only to "dog" is pending; with no custom tags
// at all, none is. The offset counts within the pending set as it stands at this call, so tagging
// photos between pages shifts what follows.
Result<std::vector<Database::PendingPhoto>> Database::get_custom_tag_pending(int64_t limit,
                                                                             int64_t offset) {
  return locked([&](sqlite3* db) {
    Statement statement(db,
                        std::string(kCustomTagPendingSelect) + " ORDER BY f.id LIMIT ?1 OFFSET ?2");
    statement.bind(1, limit).bind(2, offset);
    return collect_pending(statement);
  });
}

// Pages by id instead of position: pass the last id of the previous page, so 120 continues with
// the first pending photo above 120 even if earlier ones have since been tagged.
Result<std::vector<Database::PendingPhoto>> Database::get_custom_tag_pending_after(
    int64_t after_id, int64_t limit) {
  return locked([&](sqlite3* db) {
    Statement statement(
        db, std::string(kCustomTagPendingSelect) + " AND f.id > ?1 ORDER BY f.id LIMIT ?2");
    // The first parameter is the id bound here, while in the offset query it is the limit.
    statement.bind(1, after_id).bind(2, limit);
    return collect_pending(statement);
  });
}

}  // namespace vorn
