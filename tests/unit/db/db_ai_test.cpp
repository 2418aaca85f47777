// Embedding storage, AI progress codes, the AI work lists and custom tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/embedding_blob.h"
#include "embedding_literal.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::TempLibrary;
using test::bits_of;

// Stores embeddings, AI progress codes and custom tags through the Database, then checks the raw
// column values with SQL and the work lists by the ids they return. Each test gets its own library
// with one folder. States that the normal calls can't produce, such as a text in the embedding
// column, are written with SQL beside them. The lists depend on several columns and links at once,
// so most tests build photos that differ in one condition and check which of them appear.
class DbAi : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = lib_.add_folder("/p"); }

  // The code is written with SQL and without an embedding, so a photo can be put in a state that
  // its other columns don't match. Without an argument it is unprocessed, code 0.
  int64_t photo(const std::string& name, int64_t code = 0) {
    const int64_t id = lib_.add_file(folder_, name);
    lib_.exec("UPDATE files SET ai_processed=" + std::to_string(code) +
              " WHERE id=" + std::to_string(id));
    return id;
  }

  // The ids of a list of rows; `sorted` for the lists that come in no defined order.
  template <class Row>
  static std::vector<int64_t> ids_of(const Result<std::vector<Row>>& rows, bool sorted = false) {
    // An ASSERT can't be used in a function that returns a value. A failed result is recorded here
    // and gives an empty list, so a test that expects an empty list still fails on an error.
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<int64_t> ids;
    if (rows.ok()) {
      for (const Row& row : *rows) ids.push_back(row.id);
    }
    // Sorting is left to the caller's choice: lists with a defined order are compared as they
    // come, so that a wrong order is noticed.
    if (sorted) std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::string value(const std::string& sql) { return lib_.value(sql); }
  Database& db() { return lib_.db(); }

  TempLibrary lib_;
  int64_t folder_ = 0;
};

TEST_F(DbAi, set_embedding_stores_exact_bytes_and_reads_back_bit_for_bit) {
  const int64_t id = photo("a.jpg");
  const std::vector<float> floats = {1.0f, -2.0f, 0.5f};
  ASSERT_TRUE(db().set_embedding(id, floats).ok());
  // Each float takes four bytes, lowest byte first: 1.0 is 3F800000 and is stored as 0000803F,
  // -2.0 is C0000000 and becomes 000000C0, 0.5 is 3F000000 and becomes 0000003F.
  EXPECT_EQ(value("SELECT hex(embedding) FROM files WHERE id=" + std::to_string(id)),
            "0000803F000000C00000003F");
  auto read = db().get_embedding(id);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->has_value());
  // Bit patterns are compared because float equality would accept 0.0 for -0.0.
  EXPECT_EQ(bits_of(**read), bits_of(floats));
}

TEST_F(DbAi, stored_blob_reads_by_whole_groups_and_empty_blob_is_an_embedding) {
  const int64_t ten = photo("ten.jpg");
  const int64_t three = photo("three.jpg");
  const int64_t empty = photo("empty.jpg");
  // Ten bytes hold two whole groups of four, read as 1.0 and -2.0; the last two bytes, AABB, are
  // dropped. The three bytes of the next photo hold no whole group and read as an empty embedding,
  // not as an error.
  lib_.exec("UPDATE files SET embedding=x'0000803F000000C0AABB' WHERE id=" + std::to_string(ten));
  lib_.exec("UPDATE files SET embedding=x'010203' WHERE id=" + std::to_string(three));
  EXPECT_EQ(**db().get_embedding(ten), (std::vector<float>{1.0f, -2.0f}));
  EXPECT_TRUE((*db().get_embedding(three))->empty());

  // An empty vector is stored as a blob of length 0 and not as NULL. The difference matters:
  // has_embedding answers true for it, and get_embedding succeeds.
  ASSERT_TRUE(db().set_embedding(empty, {}).ok());
  EXPECT_EQ(value("SELECT typeof(embedding) || length(embedding) FROM files WHERE id=" +
                  std::to_string(empty)),
            "blob0");
  EXPECT_TRUE(*db().has_embedding(empty));
  auto read = db().get_embedding(empty);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_TRUE((*read)->empty());
}

// Three cases must stay apart: an unknown id succeeds without a value, a photo with NULL is an
// error, and so is a value of the wrong type. has_embedding doesn't make the first distinction and
// answers false both for the bare photo and for the unknown id.
TEST_F(DbAi, get_embedding_is_absent_without_photo_and_fails_without_embedding) {
  const int64_t bare = photo("bare.jpg");
  auto missing = db().get_embedding(9999);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  auto none = db().get_embedding(bare);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Invalid column type Null at index: 0, name: embedding");
  EXPECT_FALSE(*db().has_embedding(bare));
  EXPECT_FALSE(*db().has_embedding(9999));

  lib_.exec("UPDATE files SET embedding='text' WHERE id=" + std::to_string(bare));
  auto wrong = db().get_embedding(bare);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Invalid column type Text at index: 0, name: embedding");
}

TEST_F(DbAi, bulk_reads_need_a_finished_code_and_an_embedding) {
  const int64_t fresh = photo("fresh.jpg", 0);  // embedded, code not yet set
  photo("failed.jpg", 2);                       // done without an embedding: in no list below
  const int64_t done = photo("done.jpg", 3);
  const int64_t eyes_done = photo("eyes.jpg", 3);
  for (int64_t id : {fresh, done, eyes_done}) ASSERT_TRUE(db().set_embedding(id, {0.5f}).ok());
  // An answer of false is still an answer: it takes this photo off the list of pending eye checks,
  // which looks for photos that have no result yet.
  ASSERT_TRUE(db().set_eyes_closed(eyes_done, false).ok());

  EXPECT_EQ(value("SELECT ai_processed FROM files WHERE id=" + std::to_string(fresh)), "0");
  EXPECT_TRUE(*db().has_embedding(fresh));
  // The pending list goes by the code alone. This photo already has its embedding but stays in the
  // list until its code is set, and until then the bulk read leaves it out.
  EXPECT_EQ(ids_of(db().get_ai_pending(5000)), std::vector<int64_t>{fresh});
  EXPECT_EQ(ids_of(db().get_all_embeddings(), true), (std::vector<int64_t>{done, eyes_done}));
  EXPECT_EQ(ids_of(db().get_eyes_pending(), true), std::vector<int64_t>{done});

  // The bulk read accepts this finished code too, as long as an embedding is stored, so the photo
  // joins the list although its code says otherwise. The photo created with code 2 stays out
  // because it has no embedding.
  ASSERT_TRUE(db().set_ai_processed(fresh, AiProgress::kDoneWithoutEmbedding).ok());
  EXPECT_EQ(ids_of(db().get_all_embeddings(), true),
            (std::vector<int64_t>{fresh, done, eyes_done}));
  EXPECT_TRUE(ids_of(db().get_ai_pending(5000)).empty());

  // Clearing the metrics removes the stored eye result, so the photo that had one is pending again
  // beside the other two.
  ASSERT_TRUE(db().reset_reject_metrics().ok());
  EXPECT_EQ(ids_of(db().get_eyes_pending(), true), (std::vector<int64_t>{fresh, done, eyes_done}));
  auto all = db().get_all_embeddings();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ((*all)[0].embedding, std::vector<float>{0.5f});
}

TEST_F(DbAi, ai_pending_is_ascending_id_under_sqlite_limit_rules) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(photo(std::to_string(i) + ".jpg", 0));
  ASSERT_TRUE(db().set_ai_processed(ids[1], AiProgress::kDoneWithEmbedding).ok());
  // A photo without a display path must stay in the list and still come with a usable path, which
  // the last check of this test reads.
  lib_.exec("UPDATE files SET display_path=NULL WHERE id=" + std::to_string(ids[3]));
  EXPECT_EQ(ids_of(db().get_ai_pending(2)), (std::vector<int64_t>{ids[0], ids[2]}));
  EXPECT_TRUE(ids_of(db().get_ai_pending(0)).empty());
  // SQLite takes a negative LIMIT as no limit, so -1 returns all three pending photos, while 0
  // above returns none.
  auto all = db().get_ai_pending(-1);
  EXPECT_EQ(ids_of(all), (std::vector<int64_t>{ids[0], ids[2], ids[3]}));
  EXPECT_EQ((*all)[2].path, "/photos/1/3.jpg");
}

TEST_F(DbAi, writes_to_missing_ids_succeed_and_set_ai_processed_stores_any_code) {
  // An UPDATE or DELETE that matches no row is not an error in SQLite, and these calls pass that
  // on as success. A caller can't tell from the result whether the photo existed.
  EXPECT_TRUE(db().set_embedding(9999, {1.0f}).ok());
  EXPECT_TRUE(db().set_ai_processed(9999, AiProgress::kDoneWithEmbedding).ok());
  EXPECT_TRUE(db().delete_custom_tag(9999).ok());
  EXPECT_FALSE(db().get_custom_tag_name(9999)->has_value());
  const int64_t id = photo("a.jpg");
  ASSERT_TRUE(db().set_ai_processed(id, static_cast<AiProgress>(7)).ok());
  EXPECT_EQ(value("SELECT ai_processed FROM files WHERE id=" + std::to_string(id)), "7");
}

TEST_F(DbAi, reset_ai_index_clears_embeddings_codes_and_ai_links_only) {
  const int64_t a = photo("a.jpg", 3);
  const int64_t b = photo("b.jpg", 3);
  ASSERT_TRUE(db().set_embedding(a, {1.0f}).ok());
  ASSERT_TRUE(db().update_tags(a, {"mine"}).ok());
  ASSERT_TRUE(db().add_file_tags(a, {{"sky", 0.4f}}, TagSource::kAi).ok());
  ASSERT_TRUE(db().add_file_tags(b, {{"unknown", 1.0f}}, TagSource::kAi).ok());
  ASSERT_TRUE(db().add_custom_tag("sky", {0.1f}, 0.3).ok());
  ASSERT_TRUE(db().reset_ai_index().ok());
  // Both photos are back to code 0 without an embedding. Of the three links only the user's own,
  // source 0, remains. The tag rows for sky and unknown stay even though nothing links to them
  // now, which makes three with mine, and the custom tag keeps its definition.
  EXPECT_EQ(value("SELECT COUNT(*) FROM files WHERE embedding IS NULL AND ai_processed=0"), "2");
  EXPECT_EQ(value("SELECT group_concat(source) FROM file_tags"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags"), "3");
  EXPECT_EQ(db().get_custom_tags()->size(), 1u);
}

TEST_F(DbAi, add_custom_tag_keeps_first_definition_and_is_case_sensitive) {
  auto first = db().add_custom_tag("cat", {1.0f, -2.0f}, 0.3);
  ASSERT_TRUE(first.ok()) << first.error();
  // Adding a name that exists returns the first id and ignores the new embedding and threshold, so
  // the row still holds 0.3 and the first two floats. A caller can't use this call to change a
  // definition.
  auto again = db().add_custom_tag("cat", {9.0f}, 0.9);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(value("SELECT threshold || ' ' || hex(embedding) FROM custom_tags WHERE name='cat'"),
            "0.3 0000803F000000C0");
  auto other = db().add_custom_tag("Cat", {}, 0.25);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  EXPECT_EQ(**db().get_custom_tag_name(*other), "Cat");
}

TEST_F(DbAi, custom_tags_list_defaults_and_photos_carrying_the_name) {
  EXPECT_TRUE(db().get_custom_tags()->empty());
  const int64_t a = photo("a.jpg");
  const int64_t b = photo("b.jpg");
  const int64_t dog_id = *db().add_custom_tag("dog", {}, 0.5);
  const int64_t cat_id = *db().add_custom_tag("cat", {}, 0.2);
  // One photo carries the name in capitals from the user, the other in lower case from the AI. The
  // photo count of 2 below shows that neither letter case nor source matters, although custom tag
  // names themselves are case-sensitive.
  ASSERT_TRUE(db().update_tags(a, {"CAT"}).ok());
  ASSERT_TRUE(db().add_file_tags(b, {{"cat", 0.4f}}, TagSource::kAi).ok());
  lib_.exec("UPDATE custom_tags SET threshold=1 WHERE name='dog'");  // an integer, read as real

  auto tags = db().get_custom_tags();
  ASSERT_TRUE(tags.ok()) << tags.error();
  ASSERT_EQ(tags->size(), 2u);
  // The list follows the order of creation, dog before cat, not the alphabet.
  const CustomTagRecord& dog = (*tags)[0];
  EXPECT_EQ(dog.id, dog_id);
  EXPECT_DOUBLE_EQ(dog.threshold, 1.0);
  EXPECT_EQ(dog.photo_count, 0);
  const CustomTagRecord& cat = (*tags)[1];
  EXPECT_EQ(cat.id, cat_id);
  EXPECT_EQ(cat.name, "cat");
  EXPECT_DOUBLE_EQ(cat.threshold, 0.2);
  EXPECT_EQ(cat.ref_count, 0);
  EXPECT_EQ(cat.enabled, 1);
  EXPECT_EQ(cat.photo_count, 2);

  // One unreadable row makes the whole list fail; it isn't skipped or given a default.
  lib_.exec("UPDATE custom_tags SET enabled=NULL WHERE name='cat'");
  auto broken = db().get_custom_tags();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Invalid column type Null at index: 4, name: enabled");
}

TEST_F(DbAi, delete_custom_tag_keeps_the_tag_of_that_name_and_its_links) {
  const int64_t a = photo("a.jpg");
  const int64_t id = *db().add_custom_tag("cat", {}, 0.2);
  ASSERT_TRUE(db().add_file_tags(a, {{"cat", 0.4f}}, TagSource::kAi).ok());
  // Only the definition goes. The ordinary tag of the same name is a separate row, so the photo
  // keeps its link.
  ASSERT_TRUE(db().delete_custom_tag(id).ok());
  EXPECT_FALSE(db().get_custom_tag_name(id)->has_value());
  EXPECT_EQ(db().get_file_tags(a)->size(), 1u);
}

TEST_F(DbAi, custom_tag_pending_lists_photos_lacking_any_custom_tag) {
  const int64_t both = photo("both.jpg");
  const int64_t only_cat = photo("cat.jpg");
  const int64_t unmatched = photo("unknown.jpg");
  const int64_t dog_manual = photo("dog.jpg");
  EXPECT_TRUE(ids_of(db().get_custom_tag_pending(5000, 0)).empty());  // no custom tags yet

  ASSERT_TRUE(db().add_custom_tag("cat", {}, 0.2).ok());
  ASSERT_TRUE(db().add_custom_tag("dog", {}, 0.2).ok());
  // The order of these two calls matters: update_tags runs second and must keep the AI link to
  // Cat, or this photo would lack one of the two custom tags and show up as pending.
  ASSERT_TRUE(db().add_file_tags(both, {{"Cat", 0.5f}}, TagSource::kAi).ok());
  ASSERT_TRUE(db().update_tags(both, {"DOG"}).ok());
  ASSERT_TRUE(db().add_file_tags(only_cat, {{"cat", 0.5f}}, TagSource::kAi).ok());
  ASSERT_TRUE(db().add_file_tags(unmatched, {{"unknown", 1.0f}}, TagSource::kAi).ok());
  ASSERT_TRUE(db().update_tags(dog_manual, {"dog", "cat"}).ok());

  // A photo is pending while at least one custom tag is missing: the first listed has cat but no
  // dog, the second only the unknown mark, which doesn't count as a custom tag.
  EXPECT_EQ(ids_of(db().get_custom_tag_pending(5000, 0)),
            (std::vector<int64_t>{only_cat, unmatched}));
  EXPECT_EQ(ids_of(db().get_custom_tag_pending(1, 1)), std::vector<int64_t>{unmatched});
  EXPECT_TRUE(ids_of(db().get_custom_tag_pending(5000, 2)).empty());
  auto page = db().get_custom_tag_pending(1, 0);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ((*page)[0].path, "/photos/1/cat.jpg");
}

TEST_F(DbAi, custom_tag_pending_after_pages_by_id_without_skipping_photos_that_stay_pending) {
  ASSERT_TRUE(db().add_custom_tag("cat", {}, 0.2).ok());
  std::vector<int64_t> ids;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) ids.push_back(photo(name));

  // Ids start above the given one, so the smallest possible value begins at the first photo. The
  // last id of each page is then passed in for the next.
  auto first = db().get_custom_tag_pending_after(std::numeric_limits<int64_t>::min(), 2);
  EXPECT_EQ(ids_of(first), (std::vector<int64_t>{ids[0], ids[1]}));
  // The first page's photos get tagged meanwhile; an OFFSET of 2 would now skip c and d.
  ASSERT_TRUE(db().add_file_tags(ids[0], {{"cat", 0.5f}}, TagSource::kAi).ok());
  ASSERT_TRUE(db().add_file_tags(ids[1], {{"cat", 0.5f}}, TagSource::kAi).ok());
  EXPECT_EQ(ids_of(db().get_custom_tag_pending_after(ids[1], 2)),
            (std::vector<int64_t>{ids[2], ids[3]}));
  // The last two photos are still untagged, yet the page is empty because no id lies beyond the
  // last one. That lets a pass end even when some photos never get the tag.
  EXPECT_TRUE(ids_of(db().get_custom_tag_pending_after(ids[3], 2)).empty());
  EXPECT_EQ((*first)[0].path, "/photos/1/a.jpg");
}

}  // namespace
}  // namespace vorn
