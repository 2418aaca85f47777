/*
 * Checks search_by_description and the steps behind it, score_matrix and keep_best_search_scores.
 * The search tests fill a temporary library and have a fake encoder turn the query text into a
 * fixed vector, so most expected scores can be worked out by hand. Two tests start the read ahead
 * on a detached thread and count full reads through DatabaseTestPeer; they wait for that thread
 * before they look at the count. The tests without the fixture compare the matrix scores with a
 * plain dot product, and the shortened list with a full sort, down to the bits of the floats.
 */
#include "ai/description_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ai/similarity.h"
#include "database_peer.h"
#include "db/embedding_blob.h"
#include "db/sort_orders.h"
#include "embedding_literal.h"
#include "fake_engine.h"
#include "test_library.h"
#include "utils/detached_thread.h"
#include "utils/parallel_pool.h"

namespace vorn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class DescriptionSearchTest : public ::testing::Test {
 protected:
  // With [1, 0] as the query vector, a stored embedding of two values scores exactly its first
  // value.
  DescriptionSearchTest() { encoder_.set("query", {1, 0}); }

  // A photo done by the AI queue whose stored embedding scores `score` against the query.
  int64_t add_embedded(float score, AiProgress code = AiProgress::kDoneWithEmbedding) {
    // The 0.5 meets the query's 0 and adds nothing: a score of 0.25 comes out as 1 * 0.25 + 0 *
    // 0.5 = 0.25.
    return add_with_embedding({score, 0.5f}, code);
  }
  // Stores the vector whatever the code, so a test can pair an embedding with a photo that still
  // counts as waiting.
  int64_t add_with_embedding(const std::vector<float>& embedding,
                             AiProgress code = AiProgress::kDoneWithEmbedding) {
    const int64_t id = library_.add_file(folder_, "p" + std::to_string(next_++) + ".jpg");
    EXPECT_TRUE(library_.db().set_embedding(id, embedding).ok());
    EXPECT_TRUE(library_.db().set_ai_processed(id, code).ok());
    return id;
  }
  Result<std::vector<FileRecord>> search(std::string_view query = "query") {
    return search_by_description(library_.db(), engine_, query, pool_, encoder_.text());
  }
  static std::vector<int64_t> ids_of(const std::vector<FileRecord>& records) {
    std::vector<int64_t> ids;
    for (const FileRecord& record : records) ids.push_back(record.id);
    return ids;
  }

  test::TempLibrary library_;
  int64_t folder_ = library_.add_folder("/photos");
  int next_ = 0;
  Engine engine_ = test::fake_engine();
  test::FakeEncoder encoder_;
  ParallelPool pool_{4};
};

TEST_F(DescriptionSearchTest, keeps_the_500_best_in_score_order_with_their_own_scores) {
  std::vector<std::pair<int64_t, float>> expected;
  for (int i = 0; i < 1000; ++i) {
    // 7919 shares no factor with 1000, so each remainder from 0 to 999 comes up once and no two
    // scores tie: i = 1 gives 919, a score of 0.419.
    const float score = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;  // negatives too
    expected.emplace_back(add_embedded(score), score);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Result<std::vector<FileRecord>> found = search();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_THAT(*found, SizeIs(500));
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_EQ((*found)[i].id, expected[i].first) << i;
    ASSERT_TRUE((*found)[i].score.has_value());
    // Exact equality is fair here: multiplying by 1 and adding a zero leaves the score unchanged.
    EXPECT_EQ(*(*found)[i].score, expected[i].second) << i;
  }
}

TEST_F(DescriptionSearchTest, takes_only_done_photos_with_an_embedding_of_the_query_length) {
  const int64_t first_tie = add_embedded(0.25f);
  add_with_embedding({1, 0, 0});                   // an older model's length
  add_embedded(0.9f, AiProgress::kWaiting);        // still waiting for the AI queue
  library_.add_file(folder_, "no-embedding.jpg");  // never embedded
  // Ties with the first photo at 0.25 and must come after it, in the order of their ids.
  const int64_t second_tie = add_embedded(0.25f);
  // This code counts as done and a vector is stored, so the photo is taken; its -0.75 shows that
  // no lowest score is applied.
  const int64_t done_without = add_embedded(-0.75f, AiProgress::kDoneWithoutEmbedding);
  Result<std::vector<FileRecord>> found = search();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_THAT(ids_of(*found), ElementsAre(first_tie, second_tie, done_without));
}

TEST_F(DescriptionSearchTest, nan_scores_never_break_the_order_of_a_long_list) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<int64_t> numbers;
  // Added first, so its low id cannot explain its place at the end. NaN compares false with
  // everything, and a plain greater-than would break the strict weak order that std::sort
  // requires.
  const int64_t nan_photo = add_embedded(nan);
  // The scores fall from 30 to 1, so the order of adding is also the expected order.
  for (int i = 0; i < 30; ++i) numbers.push_back(add_embedded(static_cast<float>(30 - i)));
  Result<std::vector<FileRecord>> found = search();
  ASSERT_TRUE(found.ok()) << found.error();
  std::vector<int64_t> expected = numbers;
  expected.push_back(nan_photo);
  EXPECT_EQ(ids_of(*found), expected);
}

TEST_F(DescriptionSearchTest, a_later_search_sees_the_writes_since_the_one_before) {
  const int64_t first = add_embedded(0.5f);
  const int64_t second = add_embedded(0.25f);
  // This search has to come before the writes: an answer built from what it read would be out of
  // date afterwards.
  ASSERT_THAT(ids_of(*search()), ElementsAre(first, second));
  ASSERT_TRUE(library_.db().set_embedding(second, {0.75f, 0}).ok());
  const int64_t third = add_embedded(0.6f);
  // Back to waiting, the best photo of the first search drops out, and 0.75 then leads 0.6.
  ASSERT_TRUE(library_.db().set_ai_processed(first, AiProgress::kWaiting).ok());
  EXPECT_THAT(ids_of(*search()), ElementsAre(second, third));
}

TEST_F(DescriptionSearchTest, answers_the_same_records_and_scores_on_one_thread_and_on_many) {
  // A fixed seed gives the same rows on each run.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1, 1);
  encoder_.set("wide", std::vector<float>(64, 0.125f));
  // Enough rows for many parts of the pool's work, written in one transaction.
  std::string writes = "BEGIN;";
  for (const int64_t id : library_.add_files(folder_, 3000)) {
    std::vector<float> embedding(64);
    for (float& x : embedding) x = value(random);
    writes += "UPDATE files SET ai_processed=3, embedding=" + test::embedding_literal(embedding) +
              " WHERE id=" + std::to_string(id) + ";";
  }
  library_.exec(writes + "COMMIT;");
  const auto scored = [&](std::size_t threads) {
    ParallelPool pool(threads);
    Result<std::vector<FileRecord>> found =
        search_by_description(library_.db(), engine_, "wide", pool, encoder_.text());
    EXPECT_TRUE(found.ok()) << found.error();
    std::vector<std::pair<int64_t, uint32_t>> pairs;
    for (const FileRecord& record : *found) {
      // Bit patterns are kept, so a difference in the last digit or between 0 and -0 fails the
      // comparison.
      pairs.emplace_back(record.id, std::bit_cast<uint32_t>(record.score.value_or(-1)));
    }
    return pairs;
  };
  const auto alone = scored(1);
  // 3000 rows are cut to 500; without this check, answers that were all empty would pass as equal.
  ASSERT_THAT(alone, SizeIs(500));
  for (std::size_t threads : {2, 3, 8}) EXPECT_EQ(scored(threads), alone) << threads << " threads";
}

TEST_F(DescriptionSearchTest, the_matrix_read_ahead_serves_the_first_search) {
  const int64_t best = add_embedded(0.5f);
  const int64_t next = add_embedded(0.25f);
  // The read runs on a detached thread, which must finish before the count below means anything.
  prepare_description_search(library_.shared_db());
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::minutes(1)));
  EXPECT_EQ(DatabaseTestPeer::full_reads(library_.db()), 1u);
  EXPECT_THAT(ids_of(*search()), ElementsAre(best, next));
  // Still 1: the search used the matrix already read.
  EXPECT_EQ(DatabaseTestPeer::full_reads(library_.db()), 1u);
}

// The read ahead started as the models are ready may still run when the first search comes:
// the search waits for that read and makes none of its own.
TEST_F(DescriptionSearchTest, a_search_during_the_read_ahead_waits_for_it_once) {
  const int64_t best = add_embedded(0.5f);
  const int64_t next = add_embedded(0.25f);
  // reading tells the test that the read has begun; go_on lets the read finish.
  std::promise<void> reading;
  std::once_flag reading_once;
  std::promise<void> go_on;
  std::shared_future<void> go_on_signal = go_on.get_future().share();
  DatabaseTestPeer::before_full_read_rows(library_.db(), [&, go_on_signal] {
    // set_value throws on a second call, and a second full read would run this hook again; the
    // count at the end is what reports that case.
    std::call_once(reading_once, [&] { reading.set_value(); });
    // A failure limit only: the test lets it go on once the search is seen waiting.
    go_on_signal.wait_for(std::chrono::minutes(1));
  });
  prepare_description_search(library_.shared_db());
  // From here the read is held inside the hook, so the search is sure to start while it is still
  // running.
  reading.get_future().wait();
  // Written by the searching thread and read only after the join.
  Result<std::vector<FileRecord>> found = make_error("not run");
  std::thread searching([&] { found = search(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Letting the read go on before the search is seen waiting could let the test pass without the
  // overlap it is about. The limit keeps a search that does not wait from hanging the test.
  while (DatabaseTestPeer::waiting_for_full_read(library_.db()) == 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(DatabaseTestPeer::waiting_for_full_read(library_.db()), 1u);
  go_on.set_value();
  searching.join();
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::minutes(1)));
  // The hook refers to locals of this test, so it is taken off before they go, and after the
  // detached read has ended.
  DatabaseTestPeer::before_full_read_rows(library_.db(), nullptr);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_THAT(ids_of(*found), ElementsAre(best, next));
  EXPECT_EQ(DatabaseTestPeer::full_reads(library_.db()), 1u);
}

TEST_F(DescriptionSearchTest, answers_the_error_of_each_step_with_its_kind) {
  // The fake encoder has no vector for this text, so the text embedding step fails.
  Result<std::vector<FileRecord>> unembeddable = search("no query like this");
  ASSERT_FALSE(unembeddable.ok());
  EXPECT_EQ(unembeddable.error(),
            "search error: text embedding failed: AI error: no such input: no query like this");
  EXPECT_THAT(*search(), IsEmpty());  // an empty library is no error
  // Without the column the search fails in the database, which gives the other kind of error.
  library_.exec("ALTER TABLE files RENAME COLUMN embedding TO gone");
  Result<std::vector<FileRecord>> broken = search();
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), ::testing::StartsWith("database error: "));
}

// Rows as the library stores them, some of another length, which the matrix leaves out.
struct Candidates {
  // Holds the short rows too, unlike the matrix; the reference scores are computed from here.
  std::vector<std::pair<int64_t, std::vector<float>>> rows;
  EmbeddingMatrix matrix;
};

Candidates random_candidates(std::mt19937& random, std::size_t count, std::size_t dimensions) {
  std::uniform_real_distribution<float> value(-1, 1);
  Candidates candidates;
  candidates.matrix.reset(dimensions, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // The last of every five rows is one value short: with 13 dimensions i = 4 gets 12 values, and
    // with 1 it gets none.
    std::vector<float> embedding(i % 5 == 4 ? dimensions - 1 : dimensions);
    for (float& x : embedding) x = value(random);
    const auto id = static_cast<int64_t>(i + 1);
    // Must come before the line below, which moves the embedding away.
    if (embedding.size() == dimensions) candidates.matrix.add(id, embedding_to_blob(embedding));
    candidates.rows.emplace_back(id, std::move(embedding));
  }
  return candidates;
}

// The scores of the plain one-at-a-time sum, as bit patterns: -0 and 0 differ.
std::map<int64_t, uint32_t> plain_scores(const std::vector<float>& query, const Candidates& c) {
  std::map<int64_t, uint32_t> scores;
  for (const auto& [id, embedding] : c.rows) {
    // Leaves out the short rows, as the matrix does.
    if (embedding.size() == query.size()) {
      scores[id] = std::bit_cast<uint32_t>(dot_product(query, embedding));
    }
  }
  return scores;
}

// emplace refuses an id that is already there, so a row scored twice fails the test and does not
// vanish in the map.
std::map<int64_t, uint32_t> matrix_scores(const std::vector<float>& query, const Candidates& c,
                                          ParallelPool& pool) {
  std::map<int64_t, uint32_t> scores;
  for (const auto& [id, score] : score_matrix(query, c.matrix, pool)) {
    EXPECT_TRUE(scores.emplace(id, std::bit_cast<uint32_t>(score)).second) << "twice: " << id;
  }
  return scores;
}

// A float sum can change with the order of its additions, so equal bits demand that splitting the
// work over blocks and threads leaves each row's sum as the plain loop makes it.
TEST(ScoreMatrix,
     equals_the_plain_dot_product_bit_for_bit_on_any_number_of_threads_and_after_removals) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  ParallelPool one(1);
  ParallelPool three(3);
  ParallelPool eight(8);
  for (std::size_t dimensions : {1, 13, 768}) {
    std::vector<float> query(dimensions);
    for (float& x : query) x = value(random);
    // Up to several parts of the pool's work, with partial blocks and groups of blocks.
    for (std::size_t count : {0, 1, 7, 8, 9, 17, 33, 64, 700, 2100}) {
      // Made anew for each count, because the removals below change both the rows and the matrix.
      Candidates candidates = random_candidates(random, count, dimensions);
      const std::map<int64_t, uint32_t> plain = plain_scores(query, candidates);
      for (ParallelPool* pool : {&one, &three, &eight}) {
        EXPECT_EQ(matrix_scores(query, candidates, *pool), plain)
            << dimensions << " x " << count << " on " << pool->threads();
      }
      // Removing rows moves the last ones into their places: the moved rows score the same.
      std::vector<int64_t> gone;
      // Every third id, 1, 4, 7 and so on, in the rising order that binary_search needs. Id 10 is
      // a short row the matrix does not hold, so from 17 rows on remove is also given ids it
      // cannot find.
      for (std::size_t i = 0; i < count; i += 3) gone.push_back(static_cast<int64_t>(i + 1));
      candidates.matrix.remove(gone);
      // The rows must lose the same ids as the matrix, or the two score maps could not agree.
      std::erase_if(candidates.rows, [&](const auto& row) {
        return std::binary_search(gone.begin(), gone.end(), row.first);
      });
      EXPECT_EQ(matrix_scores(query, candidates, three), plain_scores(query, candidates))
          << dimensions << " x " << count << " after removals";
    }
  }
}

// Checks the shortcut against the full sort of the same pairs cut to the limit, ties and NaN
// included.
TEST(KeepBestSearchScores, gives_the_first_500_of_the_full_sort_in_id_order) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 random(11);
  // Few distinct values, so that ties are everywhere; NaN and both zeros among them.
  const std::vector<float> values = {0.5f, -0.25f, 0.0f, -0.0f, nan, 1.0f, 0.125f};
  // Includes sizes just below, at and just above the limit of 500, where cutting starts to matter.
  for (std::size_t count : {0, 3, 12, 20, 21, 499, 500, 501, 2000, 10000}) {
    std::vector<std::pair<int64_t, float>> by_id;
    for (std::size_t i = 0; i < count; ++i) {
      by_id.emplace_back(static_cast<int64_t>(i * 3 + 1), values[random() % values.size()]);
    }
    std::vector<std::pair<int64_t, float>> expected = by_id;
    sort_search_scores(expected);
    if (expected.size() > kDescriptionSearchLimit) expected.resize(kDescriptionSearchLimit);
    std::vector<std::pair<int64_t, float>> shuffled = by_id;
    // Shuffled so that the result must follow from scores and ids, not from the order of the
    // input.
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    keep_best_search_scores(shuffled);
    ASSERT_EQ(shuffled.size(), expected.size()) << count;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(shuffled[i].first, expected[i].first) << count << " at " << i;
      // NaN does not equal itself and 0 equals -0, so the bits are compared and not the floats.
      ASSERT_EQ(std::bit_cast<uint32_t>(shuffled[i].second),
                std::bit_cast<uint32_t>(expected[i].second))
          << count << " at " << i;
    }
  }
}

}  // namespace
}  // namespace vorn
