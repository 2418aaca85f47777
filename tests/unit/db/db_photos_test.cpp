// Photo reads, ratings, descriptions, settings and the start-up resets.
#include <gtest/gtest.h>

#include "db/database.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::TempLibrary;

// Checks photo reads, single-photo edits, stored settings and the resets that touch AI data, each
// against a temporary library filled through helper calls or raw SQL. The read tests turn the
// returned records into id lists with this helper, so a single comparison covers content, order
// and repeats at once. The edit and reset tests call the database method first and then look at
// the tables by SQL, which shows the stored value and not just what a reader returns. The reset
// tests share a fixture whose links and columns start out filled, so that a reset has something to
// clear and something to spare.
std::vector<int64_t> ids_of(const std::vector<FileRecord>& records) {
  std::vector<int64_t> ids;
  for (const FileRecord& r : records) ids.push_back(r.id);
  return ids;
}

TEST(PhotoReads, get_photos_is_newest_first_per_folder_and_capped_at_2000) {
  TempLibrary lib;
  const int64_t a = lib.add_folder("/a");
  const int64_t b = lib.add_folder("/b");
  const int64_t old_a = lib.add_file(a, "old.jpg", 10);
  const int64_t new_a = lib.add_file(a, "new.jpg", 30);
  const int64_t mid_b = lib.add_file(b, "mid.jpg", 20);

  auto all = lib.db().get_photos(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(ids_of(*all), (std::vector<int64_t>{new_a, mid_b, old_a}));
  auto only_a = lib.db().get_photos(a);
  ASSERT_TRUE(only_a.ok());
  EXPECT_EQ(ids_of(*only_a), (std::vector<int64_t>{new_a, old_a}));
  // An unknown folder id is not an error: the call succeeds with an empty list.
  auto none = lib.db().get_photos(999);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // Adds 2001 rows with mtimes 1001 to 3001. Together with mid.jpg (mtime 20) the folder holds
  // 2002 photos, two more than the cap, so 3001 down to 1002 must come back.
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2001) "
      "INSERT INTO files(folder_id, path, filename, size, mtime, created_at) "
      "SELECT " +
      std::to_string(b) + ", '/b/x' || i, 'x', 1, 1000 + i, 0 FROM n");
  auto capped = lib.db().get_photos(b);
  ASSERT_TRUE(capped.ok());
  ASSERT_EQ(capped->size(), 2000u);
  EXPECT_EQ(capped->front().mtime, 3001);
  EXPECT_EQ(capped->back().mtime, 1002);  // the oldest generated row and mid.jpg fall off
}

TEST(PhotoReads, by_ids_follows_caller_order_with_repeats_and_gaps) {
  TempLibrary lib;
  const int64_t f = lib.add_folder("/a");
  const int64_t x = lib.add_file(f, "x.jpg");
  const int64_t y = lib.add_file(f, "y.jpg");
  // The repeated y comes back twice, and the unknown id 99 is skipped without an error or a
  // placeholder.
  auto photos = lib.db().get_photos_by_ids({y, x, y, 99});
  ASSERT_TRUE(photos.ok());
  EXPECT_EQ(ids_of(*photos), (std::vector<int64_t>{y, x, y}));
  auto all = lib.db().get_all_photos();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(ids_of(*all), (std::vector<int64_t>{x, y}));
  // Two layers to check here: the query itself succeeds, and the optional inside it is empty
  // because no photo has this id.
  auto missing = lib.db().get_photo(99);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST(PhotoEdits, rating_clears_at_zero_or_below_and_description_is_stored_as_given) {
  TempLibrary lib;
  const int64_t id = lib.add_file(lib.add_folder("/a"), "x.jpg");
  // A real rating stands before each clearing one, so 0 and -3 both have a stored value to remove.
  // quote() turns SQL NULL into the text NULL, which keeps a cleared rating apart from a stored 0.
  const std::pair<int64_t, const char*> ratings[] = {{7, "7"}, {0, "NULL"}, {3, "3"}, {-3, "NULL"}};
  for (auto [rating, stored] : ratings) {
    ASSERT_TRUE(lib.db().set_rating(id, rating).ok());
    EXPECT_EQ(lib.value("SELECT quote(rating) FROM files"), stored) << rating;
  }
  EXPECT_TRUE(lib.db().set_rating(12345, 4).ok());  // no such photo: nothing to change

  // Outer spaces, both kinds of quote and SQL text must survive unchanged, so the description may
  // be neither trimmed nor pasted into a statement.
  const std::string text = "  it's \"quoted\"; DROP TABLE files; --  ";
  ASSERT_TRUE(lib.db().update_description(id, text).ok());
  auto photo = lib.db().get_photo(id);
  ASSERT_TRUE(photo.ok());
  EXPECT_EQ((*photo)->description, text);
}

TEST(Settings, absent_then_upserted_with_any_text) {
  TempLibrary lib;
  auto missing = lib.db().get_setting("language");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(lib.db().set_setting("language", "en-US").ok());
  // The second write to the same key replaces the first. An empty string is a stored value, not an
  // absent one, which is why the fallback "absent" must not show up below.
  ASSERT_TRUE(lib.db().set_setting("language", "").ok());
  auto value = lib.db().get_setting("language");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->value_or("absent"), "");

  // SQLite does not convert a blob to suit a column's affinity, so this row holds a non-text
  // value. The getter has to report that as an error instead of passing it off as absent or
  // converting it.
  lib.exec("INSERT INTO settings VALUES('number', x'35')");
  auto wrong_type = lib.db().get_setting("number");
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_EQ(wrong_type.error(), "Invalid column type Blob at index: 0, name: value");
}

class StartupResets : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t f = lib.add_folder("/a");
    tagged = lib.add_file(f, "tagged.jpg");
    only_unknown = lib.add_file(f, "unknown.jpg");
    const std::string t = std::to_string(tagged), u = std::to_string(only_unknown);
    // Tag ids follow insertion order in the empty table: cat 1, Unknown 2, dog 3. The first photo
    // gets a manual link to cat (source 0) and AI links (source 1) to the other two; the second
    // has nothing but the AI link to Unknown.
    lib.exec(
        "INSERT INTO tags(name) VALUES('cat'), ('Unknown'), ('dog');"
        "INSERT INTO file_tags(file_id, tag_id, confidence, source) VALUES"
        "(" +
        t + ", 1, 1.0, 0), (" + t + ", 2, 1.0, 1), (" + t +
        ", 3, 0.3, 1),"
        "(" +
        u +
        ", 2, 1.0, 1);"
        "INSERT INTO custom_tags(name, embedding) VALUES('dog', x'0000803f');"
        "UPDATE files SET embedding = x'0000803f', ai_processed = 3, overexposed = 1,"
        " underexposed = 0, eyes_closed = 1;");
  }
  // GoogleTest builds a new fixture object for each test, so each one starts from a fresh library
  // and the fixed tag ids hold.
  TempLibrary lib;
  int64_t tagged = 0;
  int64_t only_unknown = 0;
};

TEST_F(StartupResets, ai_index_reset_keeps_manual_links_and_custom_tags) {
  ASSERT_TRUE(lib.db().reset_ai_index().ok());
  // Of the four links, just the one with source 0 is left.
  EXPECT_EQ(lib.value("SELECT group_concat(file_id || ':' || tag_id) FROM file_tags"),
            std::to_string(tagged) + ":1");
  EXPECT_EQ(lib.value("SELECT count(*) FROM files WHERE embedding IS NULL AND ai_processed = 0"),
            "2");
  // The two counts are strings, so + joins them: "3" tags and "1" custom tag give "31", not a sum.
  EXPECT_EQ(lib.value("SELECT count(*) FROM tags") + lib.value("SELECT count(*) FROM custom_tags"),
            "31");
}

TEST_F(StartupResets, reject_reset_clears_all_three_flags) {
  ASSERT_TRUE(lib.db().reset_reject_metrics().ok());
  // underexposed starts at 0, not NULL, so this also proves that a negative verdict is cleared
  // along with the positive ones.
  EXPECT_EQ(lib.value("SELECT count(*) FROM files WHERE overexposed IS NULL AND underexposed IS "
                      "NULL AND eyes_closed IS NULL"),
            "2");
}

TEST_F(StartupResets, unknown_cleanup_only_touches_photos_with_another_tag) {
  auto removed = lib.db().cleanup_unknown_tags();
  ASSERT_TRUE(removed.ok()) << removed.error();
  // The first photo loses its Unknown link because cat and dog remain. The second would be left
  // with no tag at all, so its link stays and the count is 1.
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(lib.value("SELECT count(*) FROM file_tags WHERE tag_id = 2 AND file_id = " +
                      std::to_string(only_unknown)),
            "1");
  // A second run finds nothing more to remove, so the clean-up can be repeated.
  auto again = lib.db().cleanup_unknown_tags();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
}

}  // namespace
}  // namespace vorn
