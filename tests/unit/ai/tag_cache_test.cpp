/*
 * Tests how the tag cache is filled, warmed up, filtered and scored. The fixture joins a temporary
 * library, an engine slot, a cache and a fake text encoder. A test stores tags in the library,
 * gives the encoder its vectors, runs a refresh or a warm-up and reads the result through a
 * snapshot. The slot starts without an engine, so a test that expects embeddings must load the
 * fake one. The last tests call the filter, similarity and threshold functions directly on
 * hand-made entries.
 */
#include "ai/tag_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::vector<std::string> names_of(const std::vector<TagCacheEntry>& entries) {
  std::vector<std::string> names;
  for (const TagCacheEntry& entry : entries) names.push_back(entry.name);
  return names;
}

class TagCacheTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper alone; the test that called it records the failure
  // and goes on.
  void add_tag(const std::string& name, double threshold) {
    ASSERT_TRUE(library_.db().add_custom_tag(name, {}, threshold).ok());
  }
  void refresh() { refresh_tag_cache(library_.db(), slot_, cache_, encoder_.text()); }

  test::TempLibrary library_;
  EngineSlot slot_;
  TagCache cache_;
  test::FakeEncoder encoder_;
};

TEST_F(TagCacheTest, refresh_keeps_id_order_and_leaves_out_a_name_that_fails_to_embed) {
  test::load_fake_engine(slot_);
  add_tag("sea", 0.2);
  add_tag("broken", 0.3);
  add_tag("dog", 0.06);
  // "broken" gets no vector, so the fake encoder answers it with the error expected in the log
  // below.
  encoder_.set("sea", {1, 0});
  encoder_.set("dog", {0, 1});
  test::LogCapture log;
  refresh();
  const std::vector<TagCacheEntry> entries = cache_.snapshot();
  EXPECT_THAT(names_of(entries), ElementsAre("sea", "dog"));
  // With "broken" left out, "dog" moves from third tag to index 1 and must bring its own threshold
  // and vector along.
  EXPECT_EQ(entries[1].threshold, 0.06);
  EXPECT_THAT(entries[1].embedding, ElementsAre(0, 1));
  EXPECT_THAT(log.matching("WARN"), ElementsAre(HasSubstr(
                                        "vorn: tag cache: embed_text(broken) failed: AI error: "
                                        "no such input: broken")));
  EXPECT_THAT(log.matching("tags embedded"), ElementsAre(HasSubstr("tag cache: 2 tags embedded")));
}

TEST_F(TagCacheTest, refresh_without_engine_empties_the_cache_without_warning) {
  // An entry put in beforehand tells a cache that was emptied from one that was never filled.
  cache_.replace({{"old", {1}, 0.1}});
  add_tag("sea", 0.2);
  test::LogCapture log;
  refresh();
  EXPECT_THAT(cache_.snapshot(), IsEmpty());
  EXPECT_EQ(encoder_.calls(), 0);
  EXPECT_THAT(log.matching("WARN"), IsEmpty());
  EXPECT_THAT(log.matching("tags embedded"), ElementsAre(HasSubstr("tag cache: 0 tags embedded")));
}

TEST_F(TagCacheTest, refresh_keeps_the_old_cache_when_the_custom_tags_cannot_be_read) {
  test::load_fake_engine(slot_);
  cache_.replace({{"old", {1}, 0.1}});
  // The engine is loaded, so the failed read is the one reason left for keeping the old entry.
  library_.exec("DROP TABLE custom_tags");
  test::LogCapture log;
  refresh();
  EXPECT_THAT(names_of(cache_.snapshot()), ElementsAre("old"));
  EXPECT_THAT(log.matching("WARN"),
              ElementsAre(HasSubstr("tag cache: get_custom_tags failed: no such table")));
}

TEST_F(TagCacheTest, warmup_without_engine_gives_up_after_120_checks_and_still_sets_ready) {
  add_tag("sea", 0.2);
  std::atomic<bool> ready{false};
  std::vector<std::chrono::milliseconds> sleeps;
  // The pause function is passed in, so the 120 waits are recorded here and no real time goes by.
  // It also checks that ready stays false for as long as the warm-up waits.
  tag_cache_warmup(
      library_.db(), slot_, cache_, ready,
      [&](std::chrono::milliseconds pause) {
        EXPECT_FALSE(ready.load());
        sleeps.push_back(pause);
      },
      encoder_.text());
  EXPECT_TRUE(ready.load());
  EXPECT_THAT(sleeps, SizeIs(120));
  EXPECT_EQ(sleeps.front(), std::chrono::seconds(1));
  EXPECT_THAT(cache_.snapshot(), IsEmpty());
}

TEST_F(TagCacheTest, warmup_stops_waiting_when_the_engine_comes_and_fills_the_cache) {
  add_tag("sea", 0.2);
  encoder_.set("sea", {1});
  std::atomic<bool> ready{false};
  int sleeps = 0;
  tag_cache_warmup(
      library_.db(), slot_, cache_, ready,
      [&](std::chrono::milliseconds) {
        // The engine appears during the third pause. The check after it must find it, so a fourth
        // pause would fail the count below.
        if (++sleeps == 3) test::load_fake_engine(slot_);
      },
      encoder_.text());
  EXPECT_EQ(sleeps, 3);
  EXPECT_TRUE(ready.load());
  EXPECT_THAT(names_of(cache_.snapshot()), ElementsAre("sea"));
}

TEST(TagCacheEntries, filter_by_name_is_byte_exact_and_keeps_cache_order) {
  const std::vector<TagCacheEntry> entries = {{"cat", {}, 0.1}, {"dog", {}, 0.1}, {"Sea", {}, 0.1}};
  // "Cat" differs from "cat" in one byte and so matches nothing.
  EXPECT_THAT(names_of(filter_tags_by_name(entries, {"Cat", "dog"})), ElementsAre("dog"));
  // The order of the wanted names and the repeated "cat" have no effect: the result follows the
  // entries, with one hit for each.
  EXPECT_THAT(names_of(filter_tags_by_name(entries, {"Sea", "cat", "cat"})),
              ElementsAre("cat", "Sea"));
  EXPECT_THAT(filter_tags_by_name(entries, {}), IsEmpty());
}

TEST(TagCacheEntries, best_similarity_skips_nan_and_scores_over_the_shorter_length) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> photo = {1, 1};
  EXPECT_EQ(best_similarity({}, photo), -inf);
  EXPECT_EQ(best_similarity({{"a", {nan}, 0.1}}, photo), -inf);
  // The NaN entry stands between two valid ones, so it must neither win nor stop the search: the
  // best of 0.12 and 0.34 is still found.
  EXPECT_FLOAT_EQ(best_similarity({{"a", {0.12f}, 0.1}, {"b", {nan}, 0.1}, {"c", {0.34f}, 0.1}},
                                  photo),
                  0.34f);
  // Over the first position only: 0.5, not 0.5 + 100.
  EXPECT_FLOAT_EQ(best_similarity({{"a", {0.5f, 100, 100}, 0.1}}, std::vector<float>{1}), 0.5f);
  // An empty embedding has no positions to add up and scores 0, whereas an empty list of entries
  // gives minus infinity.
  EXPECT_EQ(best_similarity({{"a", {}, 0.1}}, photo), 0.0f);
}

TEST(TagCacheEntries, thresholds_print_in_their_shortest_form_without_exponent) {
  const std::pair<double, std::string> cases[] = {
      {0.06, "0.06"}, {0.25, "0.25"}, {1.0, "1"}, {0.1, "0.1"}, {0.01, "0.01"}, {1e-7, "0.0000001"}};
  for (const auto& [threshold, text] : cases) EXPECT_EQ(threshold_text(threshold), text);
}

}  // namespace
}  // namespace vorn
