// EXIF lens data, the reject flags and the pages of photos still waiting for each pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::TempLibrary;

// Each test gets its own fixture object and so its own library, which keeps ids and rows of one
// test out of the next. Tests write through db() and mostly check raw columns through row(), where
// a stored NULL can be told from a stored 0.
class DbAnalysis : public ::testing::Test {
 protected:
  // Adds `n` photos and returns their ids in insertion (ascending) order.
  std::vector<int64_t> add_photos(int n) {
    const int64_t folder = lib_.add_folder("/p");
    std::vector<int64_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(lib_.add_file(folder, std::to_string(i) + ".jpg"));
    return ids;
  }

  // A failed read is recorded without stopping the test and gives an empty list; the ok() check
  // before the loop keeps the rows from being dereferenced on an error.
  static std::vector<int64_t> ids_of(const Result<std::vector<Database::PendingPhoto>>& rows) {
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<int64_t> ids;
    if (rows.ok()) {
      for (const auto& row : *rows) ids.push_back(row.id);
    }
    return ids;
  }

  // The text in columns goes into the SQL as it is, so a caller can join several columns into one
  // value. A NULL operand turns the whole || result into NULL, so columns that may be NULL need
  // quote().
  std::string row(int64_t id, const std::string& columns) {
    return lib_.value("SELECT " + columns + " FROM files WHERE id=" + std::to_string(id));
  }

  Database& db() { return lib_.db(); }
  TempLibrary lib_;
};

TEST_F(DbAnalysis, set_exif_stores_values_or_nulls_and_marks_checked) {
  const auto ids = add_photos(3);
  ASSERT_TRUE(db().set_exif(ids[0], " EF 50mm ", 50.0).ok());
  ASSERT_TRUE(db().set_exif(ids[1], std::nullopt, std::nullopt).ok());
  // The blanks around the lens are stored as given; trimming happens only when the lens list is
  // read.
  EXPECT_EQ(row(ids[0], "lens || '|' || focal_length || '|' || exif_checked"), " EF 50mm |50.0|1");
  // A photo without EXIF data still counts as checked, otherwise it would stay pending after every
  // pass.
  EXPECT_EQ(row(ids[1], "quote(lens) || quote(focal_length) || exif_checked"), "NULLNULL1");
  // An id without a row is a success that changes nothing.
  EXPECT_TRUE(db().set_exif(9999, "x", 1.0).ok());
}

TEST_F(DbAnalysis, exif_pending_lists_unchecked_photos_in_id_order_with_display_path) {
  const auto ids = add_photos(4);
  ASSERT_TRUE(db().set_exif(ids[1], "lens", std::nullopt).ok());
  lib_.exec("UPDATE files SET display_path=NULL WHERE id=" + std::to_string(ids[2]));
  auto pending = db().get_exif_pending(500, 0);
  EXPECT_EQ(ids_of(pending), (std::vector<int64_t>{ids[0], ids[2], ids[3]}));
  EXPECT_EQ((*pending)[0].path, "/photos/1/0.jpg");
  EXPECT_EQ((*pending)[1].path, "/photos/1/2.jpg");  // the key, since no display path is stored
}

TEST_F(DbAnalysis, pages_move_as_rows_are_written) {
  const auto ids = add_photos(6);
  ASSERT_TRUE(db().set_exif(ids[0], std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(db().set_exif(ids[1], std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(db().set_exposure(ids[0], false, false).ok());
  ASSERT_TRUE(db().set_exposure(ids[1], false, false).ok());
  using Page = Result<std::vector<Database::PendingPhoto>> (Database::*)(int64_t, int64_t);
  for (Page page : {&Database::get_exif_pending, &Database::get_exposure_pending}) {
    // The arguments are limit and offset, and the offset counts only rows still pending. With the
    // first two of six photos done, offset 0 starts at ids[2]. A caller that writes results
    // between pages must therefore not advance past the rows it wrote, or it skips photos.
    EXPECT_EQ(ids_of((db().*page)(2, 0)), (std::vector<int64_t>{ids[2], ids[3]}));
    EXPECT_EQ(ids_of((db().*page)(2, 2)), (std::vector<int64_t>{ids[4], ids[5]}));
    EXPECT_TRUE(ids_of((db().*page)(2, 10)).empty());
    EXPECT_TRUE(ids_of((db().*page)(0, 0)).empty());
  }
}

// Blanks only are trimmed: the page matches a photo's lens against this list by the same rule,
// so a U+FEFF at either end stays.
TEST_F(DbAnalysis, lens_list_trims_blanks_drops_placeholders_and_sorts_bytewise) {
  const auto ids = add_photos(10);
  const std::vector<std::optional<std::string_view>> lenses = {
      "  Zoom 24-70 ", "Zoom 24-70", "----",         "",          std::nullopt, "zoom 24-70",
      "Alpha",         "  ",         " \uFEFFPrime", "Tele\uFEFF"};
  for (size_t i = 0; i < lenses.size(); ++i) {
    ASSERT_TRUE(db().set_exif(ids[i], lenses[i], std::nullopt).ok());
  }
  auto list = db().get_lens_list();
  ASSERT_TRUE(list.ok()) << list.error();
  // Both spellings of "Zoom 24-70" merge after trimming, while the lower-case one stays separate.
  // Bytewise, "Z" sorts before "z", and the UTF-8 bytes of U+FEFF sort after all ASCII letters.
  EXPECT_EQ(*list, (std::vector<std::string>{"Alpha", "Tele\uFEFF", "Zoom 24-70", "zoom 24-70",
                                             "\uFEFFPrime"}));
}

TEST_F(DbAnalysis, exposure_flags_decide_pending_on_overexposed_alone) {
  const auto ids = add_photos(3);
  EXPECT_EQ(*db().count_exposure_pending(), 3);
  ASSERT_TRUE(db().set_exposure(ids[0], true, false).ok());
  EXPECT_EQ(row(ids[0], "overexposed || underexposed"), "10");
  ASSERT_TRUE(db().set_eyes_closed(ids[1], true).ok());
  // ids[2] now has an underexposed value but a NULL overexposed, so it must still be counted as
  // pending.
  lib_.exec("UPDATE files SET underexposed=1 WHERE id=" + std::to_string(ids[2]));
  EXPECT_EQ(row(ids[1], "eyes_closed"), "1");
  EXPECT_EQ(*db().count_exposure_pending(), 2);
  EXPECT_EQ(ids_of(db().get_exposure_pending(50, 0)), (std::vector<int64_t>{ids[1], ids[2]}));
}

TEST_F(DbAnalysis, reset_of_reject_metrics_makes_every_photo_pending_again) {
  const auto ids = add_photos(2);
  for (int64_t id : ids) {
    // False is a stored value, not NULL, so these photos leave the pending list just as flagged
    // ones do.
    ASSERT_TRUE(db().set_exposure(id, false, true).ok());
    ASSERT_TRUE(db().set_eyes_closed(id, false).ok());
  }
  EXPECT_EQ(*db().count_exposure_pending(), 0);
  ASSERT_TRUE(db().reset_reject_metrics().ok());
  EXPECT_EQ(*db().count_exposure_pending(), 2);
  EXPECT_EQ(row(ids[0], "quote(eyes_closed)"), "NULL");
}

TEST_F(DbAnalysis, failures_come_back_as_sqlite_text) {
  add_photos(1);
  // SQLite keeps a blob as a blob even in a text column. It is not NULL, so COALESCE picks it over
  // the key and the typed read fails.
  lib_.exec("UPDATE files SET display_path = x'00'");
  auto pending = db().get_exif_pending(10, 0);
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error(),
            "Invalid column type Blob at index: 1, name: COALESCE(display_path, path)");
  // The tables that refer to files are dropped before files itself.
  lib_.exec("DROP TABLE color_tags; DROP TABLE file_tags; DROP TABLE files");
  auto count = db().count_exposure_pending();
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "no such table: files");
}

}  // namespace
}  // namespace vorn
