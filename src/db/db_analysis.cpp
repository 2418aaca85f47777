// Media analysis state: EXIF lens data and the reject flags of each photo.
#include <string>

#include "db/background_commit.h"
#include "db/database.h"
#include "db/locked_call.h"
#include "db/pending_rows.h"

namespace vorn {

namespace {

int64_t flag(bool value) { return value ? 1 : 0; }

// One page of the photos matching `condition`, in id order.
std::vector<Database::PendingPhoto> pending_page(sqlite3* db, std::string_view condition,
                                                 int64_t limit, int64_t offset) {
  Statement statement(db, "SELECT id, COALESCE(display_path, path) FROM files WHERE " +
                              std::string(condition) + " ORDER BY id LIMIT ?1 OFFSET ?2");
  statement.bind(1, limit).bind(2, offset);
  return collect_pending(statement);
}

}  // namespace

Result<void> Database::set_exif(int64_t file_id, std::optional<std::string_view> lens,
                                std::optional<double> focal_length) {
  return set_exifs({ExifFound{.file_id = file_id,
                              .lens = lens ? std::optional<std::string>(*lens) : std::nullopt,
                              .focal_length = focal_length}});
}

Result<void> Database::set_exifs(const std::vector<ExifFound>& found) {
  if (found.empty()) return {};
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    in_transaction(db, [&] {
      Statement update(db, "UPDATE files SET lens=?1, focal_length=?2, exif_checked=1 WHERE id=?3");
      for (const ExifFound& photo : found) {
        update.reset();
        update.bind(1, photo.lens).bind(2, photo.focal_length).bind(3, photo.file_id).run();
      }
    });
  });
}

Result<std::vector<Database::PendingPhoto>> Database::get_exif_pending(int64_t limit,
                                                                       int64_t offset) {
  return locked([&](sqlite3* db) { return pending_page(db, "exif_checked = 0", limit, offset); });
}

Result<std::vector<std::string>> Database::get_lens_list() {
  return locked([&](sqlite3* db) {
    // "----" is what cameras without a lens record write; the EXIF reader treats it as none.
    // The stored texts are walked one distinct value at a time, each the least one above the
    // last, which idx_files_lens answers with one seek: the list costs a seek per lens instead
    // of a pass over every photo that has one.
    Statement statement(db,
                        "WITH RECURSIVE stored(lens) AS ("
                        "SELECT MIN(lens) FROM files WHERE lens IS NOT NULL "
                        "UNION ALL SELECT (SELECT MIN(f.lens) FROM files f WHERE f.lens > "
                        "stored.lens) FROM stored WHERE stored.lens IS NOT NULL) "
                        "SELECT DISTINCT TRIM(lens) FROM stored "
                        "WHERE lens IS NOT NULL AND TRIM(lens) != '' AND TRIM(lens) != '----' "
                        "ORDER BY TRIM(lens)");
    std::vector<std::string> lenses;
    while (statement.step()) lenses.push_back(statement.text(0));
    return lenses;
  });
}

Result<void> Database::set_exposure(int64_t file_id, bool overexposed, bool underexposed) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    Statement(db, "UPDATE files SET overexposed=?1, underexposed=?2 WHERE id=?3")
        .bind(1, flag(overexposed))
        .bind(2, flag(underexposed))
        .bind(3, file_id)
        .run();
  });
}

Result<std::vector<Database::PendingPhoto>> Database::get_exposure_pending(int64_t limit,
                                                                           int64_t offset) {
  return locked(
      [&](sqlite3* db) { return pending_page(db, "overexposed IS NULL", limit, offset); });
}

Result<int64_t> Database::count_exposure_pending() {
  return locked([&](sqlite3* db) {
    Statement statement(db, "SELECT COUNT(*) FROM files WHERE overexposed IS NULL");
    statement.step();
    return statement.integer(0);
  });
}

Result<void> Database::set_eyes_closed(int64_t file_id, bool eyes_closed) {
  return locked([&](sqlite3* db) {
    const BackgroundCommits background(db);
    Statement(db, "UPDATE files SET eyes_closed=?1 WHERE id=?2")
        .bind(1, flag(eyes_closed))
        .bind(2, file_id)
        .run();
  });
}

}  // namespace vorn
