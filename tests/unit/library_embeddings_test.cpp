// The embedding matrix that the database keeps between description searches must list what
// a full read of the library lists after every kind of write.
#include "db/library_embeddings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/embedding_blob.h"
#include "test_library.h"

namespace vorn {
namespace {

using Contents = std::map<int64_t, std::vector<float>>;

// Matches the three values add_embedded stores. Rows of another length are left out of both maps
// that the tests compare.
constexpr std::size_t kDimensions = 3;

// id -> values of every row of the matrix, read back from its block layout.
Contents matrix_contents(Database& db, std::size_t dimensions = kDimensions) {
  Contents contents;
  const Result<void> read = db.read_embedding_matrix(dimensions, [&](const EmbeddingMatrix& m) {
    for (std::size_t row = 0; row < m.rows(); ++row) {
      // A block holds kLanes rows, with value i of all of them side by side. If kLanes were 8, row
      // 10 would be lane 2 of block 1, and its value 2 would stand at 2 * 8 + 2 = 18.
      const float* block = m.block(row / EmbeddingMatrix::kLanes);
      // An id listed twice would have its values appended to the same entry, giving six instead of
      // three, so duplicates fail the comparison too.
      std::vector<float>& values = contents[m.ids()[row]];
      for (std::size_t i = 0; i < m.dimensions(); ++i) {
        values.push_back(block[i * EmbeddingMatrix::kLanes + row % EmbeddingMatrix::kLanes]);
      }
    }
  });
  EXPECT_TRUE(read.ok()) << read.error();
  return contents;
}

// The same from the library's own full read.
Contents library_contents(Database& db, std::size_t dimensions = kDimensions) {
  Contents contents;
  auto all = db.get_all_embeddings();
  EXPECT_TRUE(all.ok()) << all.error();
  for (const auto& photo : *all) {
    // Applies the length rule of the matrix to the full read. Both sides are maps by id, so the
    // order of rows is not compared.
    if (photo.embedding.size() == dimensions) contents[photo.id] = photo.embedding;
  }
  return contents;
}

std::size_t matrix_bytes(Database& db, std::size_t dimensions = kDimensions) {
  // Stays 0 if the read fails and the callback does not run.
  std::size_t bytes = 0;
  EXPECT_TRUE(db.read_embedding_matrix(dimensions, [&](const EmbeddingMatrix& m) {
                  bytes = m.bytes();
                }).ok());
  return bytes;
}

class LibraryEmbeddingsTest : public ::testing::Test {
 protected:
  // Stores the values first and the progress code second. With kWaiting the photo has an embedding
  // in the database but is not listed until it is done.
  int64_t add_embedded(int64_t folder, float value,
                       AiProgress code = AiProgress::kDoneWithEmbedding) {
    const int64_t id = library_.add_file(folder, "p" + std::to_string(next_++) + ".jpg");
    EXPECT_TRUE(db().set_embedding(id, {value, value + 1, value + 2}).ok());
    EXPECT_TRUE(db().set_ai_processed(id, code).ok());
    return id;
  }
  Database& db() { return library_.db(); }

  test::TempLibrary library_;
  // Initialised in order of declaration, so library_ has to stay above the folders that are added
  // to it.
  int64_t folder_ = library_.add_folder("/photos");
  int64_t other_folder_ = library_.add_folder("/other");
  // Numbers the file names, so each call adds a new row instead of refreshing an earlier one.
  int next_ = 0;
};

TEST_F(LibraryEmbeddingsTest, follows_every_write_that_sets_clears_or_removes_an_embedding) {
  struct Case {
    const char* write;
    std::function<void()> run;
  };
  add_embedded(folder_, 1);  // never written again
  const int64_t changed = add_embedded(folder_, 2);
  const int64_t waiting = add_embedded(folder_, 3, AiProgress::kWaiting);
  const int64_t requeued = add_embedded(folder_, 4);
  const int64_t modified_on_disk = add_embedded(folder_, 5);
  const int64_t touched_on_disk = add_embedded(folder_, 6);
  const int64_t deleted = add_embedded(folder_, 7);
  const int64_t resized = add_embedded(folder_, 8);
  add_embedded(other_folder_, 9);
  add_embedded(other_folder_, 10);
  const int64_t fresh_folder = library_.add_folder("/fresh");
  // The stored path is read back because upsert_file must meet the existing row; another key would
  // add a new photo instead.
  const std::string touched_key =
      library_.value("SELECT path FROM files WHERE id=" + std::to_string(touched_on_disk));
  const std::string modified_key =
      library_.value("SELECT path FROM files WHERE id=" + std::to_string(modified_on_disk));
  // The cases run in this order on one library and build on each other: the waiting photo gets new
  // values while still unlisted and only then becomes done. Moving a case changes what the later
  // ones start from.
  const std::vector<Case> cases = {
      {"new embedding of a done photo",
       [&] {
         ASSERT_TRUE(db().set_embedding(changed, {9, 9, 9}).ok());
       }},
      {"embedding of a waiting photo alone",
       [&] {
         ASSERT_TRUE(db().set_embedding(waiting, {3, 3, 3}).ok());
       }},
      {"waiting photo done",
       [&] { ASSERT_TRUE(db().set_ai_processed(waiting, AiProgress::kDoneWithEmbedding).ok()); }},
      {"done photo queued again",
       [&] { ASSERT_TRUE(db().set_ai_processed(requeued, AiProgress::kWaiting).ok()); }},
      {"photo done again",
       [&] {
         ASSERT_TRUE(db().set_ai_processed(requeued, AiProgress::kDoneWithoutEmbedding).ok());
       }},
      {"file changed on disk",
       [&] {
         // Passes 99 and 999 where the unchanged case below passes 10 and 100, so this write
         // reports a different file and that one does not.
         ASSERT_TRUE(db().upsert_file(folder_, modified_key, modified_key, "m.jpg", 99, 999).ok());
       }},
      {"file refreshed unchanged",
       [&] {
         ASSERT_TRUE(db().upsert_file(folder_, touched_key, touched_key, "t.jpg", 10, 100).ok());
       }},
      {"photo deleted", [&] { ASSERT_TRUE(db().delete_file(deleted).ok()); }},
      {"embedding of another length",
       [&] {
         ASSERT_TRUE(db().set_embedding(resized, {1, 2}).ok());
       }},
      {"folder removed", [&] { ASSERT_TRUE(db().remove_folder(other_folder_).ok()); }},
      {"photo added embedded by another connection",
       [&] {
         const int64_t id = library_.add_file(fresh_folder, "x.jpg");
         // Plain SQL goes round the methods of db(), so the kept matrix has to learn of the row
         // without having noted a write itself. The blob is 12 bytes long, three floats of four
         // bytes.
         library_.exec(
             "UPDATE files SET ai_processed=3, embedding=X'0000803F0000803F0000803F' "
             "WHERE id=" +
             std::to_string(id));
       }},
      {"AI index reset", [&] { ASSERT_TRUE(db().reset_ai_index().ok()); }},
  };
  // This first read also builds the matrix, so each case below tests the update of one already
  // held and not a fresh load.
  ASSERT_EQ(matrix_contents(db()), library_contents(db()));
  for (const Case& c : cases) {
    c.run();
    const Contents expected = library_contents(db());
    EXPECT_EQ(matrix_contents(db()), expected) << c.write;
  }
  // An empty result is checked on its own, since the comparison alone would also pass if both
  // reads still listed the same rows.
  EXPECT_TRUE(matrix_contents(db()).empty());
}

TEST_F(LibraryEmbeddingsTest, reads_everything_again_after_more_writes_than_it_notes) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(add_embedded(folder_, static_cast<float>(i)));
  // Has the matrix loaded before the writes begin, so that there is something to go stale.
  ASSERT_EQ(matrix_contents(db()).size(), 40u);
  // Far more noted writes than single-row reads are worth.
  for (int round = 0; round < 60; ++round) {
    for (const int64_t id : ids)
      ASSERT_TRUE(db().set_ai_processed(id, round % 2 == 0 ? AiProgress::kWaiting
                                                           : AiProgress::kDoneWithEmbedding)
                      .ok());
  }
  ASSERT_TRUE(db().set_ai_processed(ids[0], AiProgress::kWaiting).ok());
  const Contents expected = library_contents(db());
  // One photo was set waiting after the rounds. The fixed count shows that the full read itself
  // leaves it out, so the next line does not compare two stale lists.
  EXPECT_EQ(expected.size(), 39u);
  EXPECT_EQ(matrix_contents(db()), expected);
}

TEST_F(LibraryEmbeddingsTest, holds_only_the_rows_of_the_length_asked_for) {
  add_embedded(folder_, 1);
  const int64_t short_one = library_.add_file(folder_, "short.jpg");
  ASSERT_TRUE(db().set_embedding(short_one, {1, 2}).ok());
  ASSERT_TRUE(db().set_ai_processed(short_one, AiProgress::kDoneWithEmbedding).ok());
  // Asking for length 2 and then 3 on the same database means a matrix held for one length must
  // not answer for the other.
  EXPECT_EQ(matrix_contents(db(), 2), library_contents(db(), 2));
  EXPECT_EQ(matrix_contents(db(), 3), library_contents(db(), 3));
  EXPECT_EQ(matrix_contents(db(), 3).size(), 1u);
}

TEST_F(LibraryEmbeddingsTest, memory_is_one_float_matrix_plus_ids_and_reads_add_none) {
  constexpr std::size_t kRows = 201;  // not a whole number of blocks
  for (std::size_t i = 0; i < kRows; ++i) add_embedded(folder_, static_cast<float>(i));
  // Rounds up to whole blocks. If kLanes were 8, 201 rows would need 26 blocks with 7 unused
  // lanes, and the total would be 26 * 8 * 3 * 4 + 201 * 8 = 4104 bytes.
  const std::size_t blocks = (kRows + EmbeddingMatrix::kLanes - 1) / EmbeddingMatrix::kLanes;
  const std::size_t exact =
      blocks * EmbeddingMatrix::kLanes * kDimensions * sizeof(float) + kRows * sizeof(int64_t);
  // Equality leaves room for the padding of the last block but for no spare capacity and no second
  // copy of the values.
  EXPECT_EQ(matrix_bytes(db()), exact);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(matrix_bytes(db()), exact) << "read " << i;
  // One photo more grows it by a step, never by doubling.
  add_embedded(folder_, -1);
  const std::size_t grown = matrix_bytes(db());
  EXPECT_GT(grown, exact);
  // The upper bound is one and a half times the exact size, which a doubled buffer would exceed.
  EXPECT_LT(grown, exact + exact / 2);
}

}  // namespace
}  // namespace vorn
