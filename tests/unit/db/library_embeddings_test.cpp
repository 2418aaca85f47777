// The embedding matrix that the database keeps between description searches must list what
// a full read of the library lists after every kind of write.
#include "db/library_embeddings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_peer.h"
#include "db/database.h"
#include "db/embedding_blob.h"
#include "embedding_literal.h"
#include "test_library.h"

namespace vorn {
namespace {

using Contents = std::map<int64_t, std::vector<float>>;

constexpr std::size_t kDimensions = 3;

// id -> values of every row of the matrix, read back from its block layout.
Contents matrix_contents(Database& db, std::size_t dimensions = kDimensions) {
  Contents contents;
  const Result<void> read = db.read_embedding_matrix(dimensions, [&](const EmbeddingMatrix& m) {
    for (std::size_t row = 0; row < m.rows(); ++row) {
      const float* block = m.block(row / EmbeddingMatrix::kLanes);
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
    if (photo.embedding.size() == dimensions) contents[photo.id] = photo.embedding;
  }
  return contents;
}

std::size_t matrix_bytes(Database& db, std::size_t dimensions = kDimensions) {
  std::size_t bytes = 0;
  EXPECT_TRUE(db.read_embedding_matrix(dimensions, [&](const EmbeddingMatrix& m) {
                  bytes = m.bytes();
                }).ok());
  return bytes;
}

class LibraryEmbeddingsTest : public ::testing::Test {
 protected:
  int64_t add_embedded(int64_t folder, float value,
                       AiProgress code = AiProgress::kDoneWithEmbedding) {
    const int64_t id = library_.add_file(folder, "p" + std::to_string(next_++) + ".jpg");
    EXPECT_TRUE(db().set_embedding(id, {value, value + 1, value + 2}).ok());
    EXPECT_TRUE(db().set_ai_processed(id, code).ok());
    return id;
  }
  Database& db() { return library_.db(); }

  // No checkpoint during a test: a checkpoint of the schedule's own connection moves the
  // library's data_version as another connection's commit does, and would make the matrix read
  // in full again in the middle of a count of full reads.
  test::TempLibrary library_{{std::chrono::hours(1), std::chrono::hours(1)}};
  int64_t folder_ = library_.add_folder("/photos");
  int64_t other_folder_ = library_.add_folder("/other");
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
  const std::string touched_key =
      library_.value("SELECT path FROM files WHERE id=" + std::to_string(touched_on_disk));
  const std::string modified_key =
      library_.value("SELECT path FROM files WHERE id=" + std::to_string(modified_on_disk));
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
         library_.exec(
             "UPDATE files SET ai_processed=3, embedding=X'0000803F0000803F0000803F' "
             "WHERE id=" +
             std::to_string(id));
       }},
      {"AI index reset", [&] { ASSERT_TRUE(db().reset_ai_index().ok()); }},
  };
  ASSERT_EQ(matrix_contents(db()), library_contents(db()));
  for (const Case& c : cases) {
    c.run();
    const Contents expected = library_contents(db());
    EXPECT_EQ(matrix_contents(db()), expected) << c.write;
  }
  EXPECT_TRUE(matrix_contents(db()).empty());
}

TEST_F(LibraryEmbeddingsTest, reads_everything_again_after_more_writes_than_it_notes) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(add_embedded(folder_, static_cast<float>(i)));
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
  EXPECT_EQ(expected.size(), 39u);
  EXPECT_EQ(matrix_contents(db()), expected);
}

TEST_F(LibraryEmbeddingsTest, holds_only_the_rows_of_the_length_asked_for) {
  add_embedded(folder_, 1);
  const int64_t short_one = library_.add_file(folder_, "short.jpg");
  ASSERT_TRUE(db().set_embedding(short_one, {1, 2}).ok());
  ASSERT_TRUE(db().set_ai_processed(short_one, AiProgress::kDoneWithEmbedding).ok());
  EXPECT_EQ(matrix_contents(db(), 2), library_contents(db(), 2));
  EXPECT_EQ(matrix_contents(db(), 3), library_contents(db(), 3));
  EXPECT_EQ(matrix_contents(db(), 3).size(), 1u);
}

// A full read hands its rows over in batches of a few hundred: every row arrives once, with
// its own values, whatever batch it came in.
TEST_F(LibraryEmbeddingsTest, a_full_read_of_many_batches_lists_every_row_once) {
  std::string writes = "BEGIN;";
  for (const int64_t id : library_.add_files(folder_, 1000)) {
    const auto value = static_cast<float>(id);
    const std::vector<float> embedding = {value, -value, value / 7};
    // Every tenth of another length, left out; every seventh not yet done.
    writes += "UPDATE files SET ai_processed=" + std::string(id % 7 == 0 ? "0" : "3") +
              ", embedding=" + test::embedding_literal(embedding, id % 10 == 0 ? "00000000" : "") +
              " WHERE id=" + std::to_string(id) + ";";
  }
  library_.exec(writes + "COMMIT;");
  const Contents read = matrix_contents(db());
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 1u);
  EXPECT_EQ(read, library_contents(db()));
  EXPECT_GT(read.size(), 700u);
}

TEST_F(LibraryEmbeddingsTest, memory_is_one_float_matrix_plus_ids_and_reads_add_none) {
  constexpr std::size_t kRows = 201;  // not a whole number of blocks
  for (std::size_t i = 0; i < kRows; ++i) add_embedded(folder_, static_cast<float>(i));
  const std::size_t blocks = (kRows + EmbeddingMatrix::kLanes - 1) / EmbeddingMatrix::kLanes;
  const std::size_t exact =
      blocks * EmbeddingMatrix::kLanes * kDimensions * sizeof(float) + kRows * sizeof(int64_t);
  EXPECT_EQ(matrix_bytes(db()), exact);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(matrix_bytes(db()), exact) << "read " << i;
  // One photo more grows it by a step, never by doubling.
  add_embedded(folder_, -1);
  const std::size_t grown = matrix_bytes(db());
  EXPECT_GT(grown, exact);
  EXPECT_LT(grown, exact + exact / 2);
}

// A full read runs without the database lock: writes made meanwhile go through and reach the
// matrix, and a search that comes meanwhile waits for that read instead of making another.
TEST_F(LibraryEmbeddingsTest,
       a_read_during_a_full_read_waits_for_it_and_sees_the_writes_meanwhile) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(add_embedded(folder_, static_cast<float>(i)));
  // Made now: the fixture adds rows through a connection of its own, whose commit would make
  // the matrix read in full again.
  const int64_t fresh = library_.add_file(other_folder_, "fresh.jpg");
  std::promise<void> view_fixed;
  std::once_flag view_fixed_once;
  std::promise<void> go_on;
  std::shared_future<void> go_on_signal = go_on.get_future().share();
  DatabaseTestPeer::before_full_read_rows(db(), [&, go_on_signal] {
    std::call_once(view_fixed_once, [&] { view_fixed.set_value(); });
    // A failure limit only: the test releases it as soon as the search is seen waiting.
    go_on_signal.wait_for(std::chrono::minutes(1));
  });
  Result<void> read_ahead = make_error("not run");
  std::thread ahead([&] { read_ahead = db().prepare_embedding_matrix(); });
  view_fixed.get_future().wait();

  ASSERT_TRUE(db().set_embedding(ids[3], {9, 9, 9}).ok());
  ASSERT_TRUE(db().delete_file(ids[5]).ok());
  ASSERT_TRUE(db().set_ai_processed(ids[7], AiProgress::kWaiting).ok());
  ASSERT_TRUE(db().set_embedding(fresh, {4, 2, 0}).ok());
  ASSERT_TRUE(db().set_ai_processed(fresh, AiProgress::kDoneWithEmbedding).ok());
  Contents seen;
  std::thread search([&] { seen = matrix_contents(db()); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (DatabaseTestPeer::waiting_for_full_read(db()) == 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(DatabaseTestPeer::waiting_for_full_read(db()), 1u);
  go_on.set_value();
  ahead.join();
  search.join();
  DatabaseTestPeer::before_full_read_rows(db(), nullptr);

  EXPECT_TRUE(read_ahead.ok()) << read_ahead.error();
  EXPECT_EQ(seen, library_contents(db()));
  EXPECT_EQ(seen.size(), 19u);  // one deleted, one queued again, one added
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 1u);
}

TEST_F(LibraryEmbeddingsTest, reads_ahead_for_the_length_of_the_newest_embedding_only) {
  EXPECT_TRUE(db().prepare_embedding_matrix().ok());
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 0u) << "nothing embedded, nothing read";

  add_embedded(folder_, 1);
  const int64_t newest = library_.add_file(folder_, "newest.jpg");
  ASSERT_TRUE(db().set_embedding(newest, {1, 2}).ok());
  ASSERT_TRUE(db().set_ai_processed(newest, AiProgress::kDoneWithEmbedding).ok());
  EXPECT_TRUE(db().prepare_embedding_matrix().ok());
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 1u);
  EXPECT_EQ(matrix_contents(db(), 2), library_contents(db(), 2));
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 1u) << "the search of that length reads no more";
  EXPECT_TRUE(db().prepare_embedding_matrix().ok());
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 1u) << "a matrix in step is not read again";
}

TEST_F(LibraryEmbeddingsTest, a_failed_full_read_is_made_again_by_the_next_caller) {
  add_embedded(folder_, 1);
  DatabaseTestPeer::before_full_read_rows(db(), [] { throw SqliteError("disk gone"); });
  const Result<void> failed = db().prepare_embedding_matrix();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk gone");
  DatabaseTestPeer::before_full_read_rows(db(), nullptr);
  EXPECT_EQ(matrix_contents(db()), library_contents(db()));
  EXPECT_EQ(DatabaseTestPeer::full_reads(db()), 2u);
  EXPECT_EQ(matrix_contents(db()).size(), 1u);
}

}  // namespace
}  // namespace vorn
