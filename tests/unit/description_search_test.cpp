/*
 * Runs the description search on a temporary library with a fake encoder, and compares the photos,
 * their order and their scores with lists worked out in the test. The fixture ties both ends
 * together: the encoder answers "query" with a unit vector, so the first number of a stored
 * embedding is its score. Photos have to be added before search() is called. The last test needs
 * no library and checks score_embeddings against dot_product.
 */
#include "ai/description_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ai/similarity.h"
#include "fake_engine.h"
#include "test_library.h"

namespace vorn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class DescriptionSearchTest : public ::testing::Test {
 protected:
  DescriptionSearchTest() { encoder_.set("query", {1, 0}); }

  // A photo done by the AI queue whose stored embedding scores `score` against the query.
  int64_t add_embedded(float score, int64_t code = 3) {
    // With the query at {1, 0} the dot product is score * 1 + 0.5 * 0, so the score comes back
    // exactly.
    return add_with_embedding({score, 0.5f}, code);
  }
  int64_t add_with_embedding(const std::vector<float>& embedding, int64_t code = 3) {
    const int64_t id = library_.add_file(folder_, "p" + std::to_string(next_++) + ".jpg");
    // EXPECT and not ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(library_.db().set_embedding(id, embedding).ok());
    EXPECT_TRUE(library_.db().set_ai_processed(id, code).ok());
    return id;
  }
  Result<std::vector<FileRecord>> search(std::string_view query = "query") {
    return search_by_description(library_.db(), engine_, query, encoder_.text());
  }
  static std::vector<int64_t> ids_of(const std::vector<FileRecord>& records) {
    std::vector<int64_t> ids;
    for (const FileRecord& record : records) ids.push_back(record.id);
    return ids;
  }

  test::TempLibrary library_;
  // Initialised from library_, so it must stay declared after it.
  int64_t folder_ = library_.add_folder("/photos");
  int next_ = 0;
  Engine engine_ = test::fake_engine();
  test::FakeEncoder encoder_;
};

TEST_F(DescriptionSearchTest, keeps_the_500_best_in_score_order_with_their_own_scores) {
  std::vector<std::pair<int64_t, float>> expected;
  for (int i = 0; i < 1000; ++i) {
    // 7919 shares no factor with 1000, so the remainders are 0 to 999 in mixed order, each once: i
    // = 1 gives 919, a score of about 0.419. Without ties, the best 500 run from 0.499 down to 0.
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
    EXPECT_EQ(*(*found)[i].score, expected[i].second) << i;
  }
}

TEST_F(DescriptionSearchTest, takes_only_done_photos_with_an_embedding_of_the_query_length) {
  // Equal scores must come back in the order the photos were added.
  const int64_t first_tie = add_embedded(0.25f);
  add_with_embedding({1, 0, 0});                   // an older model's length
  add_embedded(0.9f, /*code=*/0);                  // still waiting for the AI queue
  library_.add_file(folder_, "no-embedding.jpg");  // never embedded
  const int64_t second_tie = add_embedded(0.25f);
  // Code 2 counts as done too, and a score below zero does not drop a photo.
  const int64_t done_without = add_embedded(-0.75f, /*code=*/2);
  Result<std::vector<FileRecord>> found = search();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_THAT(ids_of(*found), ElementsAre(first_tie, second_tie, done_without));
}

TEST_F(DescriptionSearchTest, nan_scores_never_break_the_order_of_a_long_list) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<int64_t> numbers;
  // NaN compares false with every number, so a plain greater-than is no valid order for a sort.
  // This photo is added first and expected last, so storage order alone cannot pass.
  const int64_t nan_photo = add_embedded(nan);
  for (int i = 0; i < 30; ++i) numbers.push_back(add_embedded(static_cast<float>(30 - i)));
  Result<std::vector<FileRecord>> found = search();
  ASSERT_TRUE(found.ok()) << found.error();
  std::vector<int64_t> expected = numbers;
  expected.push_back(nan_photo);
  EXPECT_EQ(ids_of(*found), expected);
}

TEST_F(DescriptionSearchTest, answers_the_error_of_each_step_with_its_kind) {
  Result<std::vector<FileRecord>> unembeddable = search("no query like this");
  ASSERT_FALSE(unembeddable.ok());
  EXPECT_EQ(unembeddable.error(),
            "search error: text embedding failed: AI error: no such input: no query like this");
  EXPECT_THAT(*search(), IsEmpty());  // an empty library is no error
  // Makes the read of the embeddings fail in the database, after the query text itself was
  // embedded.
  library_.exec("ALTER TABLE files RENAME COLUMN embedding TO gone");
  Result<std::vector<FileRecord>> broken = search();
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), ::testing::StartsWith("database error: "));
}

TEST(ScoreEmbeddings, equals_the_plain_dot_product_for_any_number_of_candidates) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  const std::vector<float> query = [&] {
    std::vector<float> q(13);
    for (float& x : q) x = value(random);
    return q;
  }();
  // Counts on and around multiples of 8. Of 9 candidates, number 4 has 12 values and is skipped,
  // which leaves 8 scored.
  for (std::size_t count : {0, 1, 7, 8, 9, 17, 64}) {
    std::vector<Database::EmbeddedPhoto> candidates;
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<float> embedding(i % 5 == 4 ? 12 : 13);  // a few of another length
      for (float& x : embedding) x = value(random);
      candidates.push_back({static_cast<int64_t>(i), embedding});
    }
    std::vector<std::pair<int64_t, float>> expected;
    for (const auto& c : candidates) {
      if (c.embedding.size() == query.size()) expected.emplace_back(c.id, dot_product(query, c.embedding));
    }
    // Bit-exact: the side-by-side sums add in the same order as one sum at a time.
    EXPECT_EQ(score_embeddings(query, candidates), expected) << count;
  }
}

}  // namespace
}  // namespace vorn
