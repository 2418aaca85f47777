// The fixed sort orders: keys, directions, stability, and NaN scores in short and long lists.
#include "db/sort_orders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

using ::testing::ElementsAre;

// NaN compares false with everything, itself included, so the tests below find it by id, name or
// std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Node {
  std::string name;
  // Marks the input position where names are equal, so a swap of two ties shows up although their
  // names match.
  int tag = 0;
};

struct Entry {
  int64_t mtime = 0;
  int tag = 0;
};

std::vector<std::string> names_of(const std::vector<Node>& nodes) {
  std::vector<std::string> names;
  for (const Node& node : nodes) names.push_back(node.name);
  return names;
}

// The ids of (id, score) pairs, in list order.
std::vector<int64_t> ids_of(const std::vector<std::pair<int64_t, float>>& scores) {
  std::vector<int64_t> ids;
  for (const auto& [id, score] : scores) ids.push_back(id);
  return ids;
}

// Upper case precedes lower case, and "img10" precedes "img2" because '1' is less than '2'; digits
// are not read as numbers. The "é" comes last only if bytes compare as unsigned: its UTF-8 lead
// byte 0xC3 would be negative as a signed char and sort first.
TEST(SortOrders, tree_nodes_sort_byte_wise_with_prefixes_first_and_ties_in_input_order) {
  std::vector<Node> nodes = {{"Beta"}, {"alpha"}, {"Alpha"}, {"img2"}, {"img10"},
                             {"é"},    {"img"},   {"Alpha", 1}};
  sort_tree_nodes(nodes);
  EXPECT_THAT(names_of(nodes),
              ElementsAre("Alpha", "Alpha", "Beta", "alpha", "img", "img10", "img2", "é"));
  EXPECT_EQ(nodes[0].tag, 0);
  EXPECT_EQ(nodes[1].tag, 1);
}

// Sixty elements, because an unstable sort may still keep ties in order on a handful. Even tags
// carry "a" and odd ones "b", so the result must read 0, 2, ... 58, then 1, 3, ... 59.
TEST(SortOrders, long_text_lists_keep_the_same_order_and_stability) {
  std::vector<Node> nodes;
  for (int i = 0; i < 60; ++i) nodes.push_back({i % 2 ? "b" : "a", i});
  sort_tree_nodes(nodes);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(nodes[i].name, "a");
    EXPECT_EQ(nodes[i].tag, 2 * i);
    EXPECT_EQ(nodes[30 + i].tag, 2 * i + 1);
  }
}

TEST(SortOrders, duplicate_groups_by_first_path_shorter_prefix_first) {
  auto group = [](std::string first, std::string second) {
    std::vector<FileRecord> photos(2);
    photos[0].path = std::move(first);
    photos[1].path = std::move(second);
    return photos;
  };
  // The second paths would give another order (/a, /y, /z), so the checks fail if anything but the
  // first path leads. '/P' precedes '/p' by byte value.
  std::vector<std::vector<FileRecord>> groups = {group("/p/ab.jpg", "/a"),
                                                 group("/p/a", "/z"),
                                                 group("/P/x", "/y")};
  sort_duplicate_groups(groups);
  EXPECT_EQ(groups[0][0].path, "/P/x");
  EXPECT_EQ(groups[1][0].path, "/p/a");
  EXPECT_EQ(groups[2][0].path, "/p/ab.jpg");
}

TEST(SortOrders, cache_entries_oldest_first_equal_times_in_listing_order) {
  // The value 2^40 would become 0 if cut to 32 bits and land before the 5s; -1 would land last if
  // taken as unsigned.
  std::vector<Entry> entries = {{5, 0}, {-1, 1}, {5, 2}, {int64_t{1} << 40, 3}, {5, 4}};
  sort_cache_entries(entries);
  std::vector<int> tags;
  for (const Entry& entry : entries) tags.push_back(entry.tag);
  EXPECT_THAT(tags, ElementsAre(1, 0, 2, 4, 3));
}

TEST(SortOrders, scores_descend_and_equal_scores_keep_input_order) {
  std::vector<std::pair<std::string, float>> tags = {{"a", 0.3f}, {"b", 0.7f}, {"c", 0.3f}};
  sort_tag_scores(tags);
  EXPECT_EQ(tags[0].first, "b");
  EXPECT_EQ(tags[1].first, "a");
  EXPECT_EQ(tags[2].first, "c");

  std::vector<std::pair<int64_t, float>> search;
  for (int64_t id = 0; id < 50; ++id) search.emplace_back(id, id % 2 ? 0.5f : 0.25f);
  sort_search_scores(search);
  for (int64_t i = 0; i < 25; ++i) {
    EXPECT_EQ(search[i].first, 2 * i + 1);
    EXPECT_EQ(search[25 + i].first, 2 * i);
  }
}

TEST(SortOrders, short_list_nan_stays_in_place_and_splits_the_list) {
  std::vector<std::pair<int64_t, float>> scores = {
      {1, 0.1f}, {2, 0.9f}, {3, kNaN}, {4, 0.2f}, {5, 0.6f}};
  sort_search_scores(scores);
  EXPECT_THAT(ids_of(scores), ElementsAre(2, 1, 3, 5, 4));

  std::vector<std::pair<std::string, float>> tags = {{"n", kNaN}, {"a", 0.2f}, {"b", 0.8f}};
  sort_tag_scores(tags);
  EXPECT_EQ(tags[0].first, "n");
  EXPECT_EQ(tags[1].first, "b");
}

TEST(SortOrders, long_list_with_nans_keeps_every_element_numbers_first_then_nans_in_order) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> score(-1.0f, 1.0f);
  std::vector<std::pair<int64_t, float>> scores;
  for (int64_t id = 0; id < 5000; ++id) {
    const bool nan = id % 7 == 0;
    // Every eleventh id shares 0.5, which gives the stability check below its ties; ids divisible
    // by 77 become NaN instead.
    const float value = id % 11 == 0 ? 0.5f : score(rng);
    scores.emplace_back(id, nan ? kNaN : value);
  }
  scores.emplace_back(5000, -std::numeric_limits<float>::infinity());
  sort_search_scores(scores);

  ASSERT_EQ(scores.size(), 5001u);
  // The size alone would not show one element overwritten by a copy of another, so each id is
  // ticked off.
  std::vector<bool> present(5001, false);
  for (const auto& [id, value] : scores) present[id] = true;
  EXPECT_EQ(std::count(present.begin(), present.end(), false), 0);

  const size_t first_nan = static_cast<size_t>(
      std::find_if(scores.begin(), scores.end(), [](auto& s) { return std::isnan(s.second); }) -
      scores.begin());
  // Ids 0, 7, ... 4998 are NaN: 5000 / 7 is 714, plus one for id 0, so 715 NaNs follow 4286
  // numbers.
  EXPECT_EQ(first_nan, 5001u - (5000 / 7 + 1));
  EXPECT_EQ(scores[first_nan - 1].first, 5000);  // -inf is still a number, above NaN
  for (size_t i = 1; i < scores.size(); ++i) {
    if (i < first_nan) {
      EXPECT_GE(scores[i - 1].second, scores[i].second) << i;
      if (scores[i - 1].second == scores[i].second) {
        EXPECT_LT(scores[i - 1].first, scores[i].first);
      }
    } else {
      EXPECT_TRUE(std::isnan(scores[i].second)) << i;
      // The first NaN is skipped here because its predecessor is the -inf entry with id 5000,
      // which is above every NaN's id.
      if (i > first_nan) {
        EXPECT_LT(scores[i - 1].first, scores[i].first);
      }
    }
  }
}

TEST(SortOrders, empty_and_single_lists_stay_unchanged) {
  std::vector<std::pair<int64_t, float>> none;
  sort_search_scores(none);
  EXPECT_TRUE(none.empty());
  std::vector<std::pair<int64_t, float>> one = {{9, kNaN}};
  sort_search_scores(one);
  EXPECT_EQ(one[0].first, 9);
}

}  // namespace
}  // namespace vorn
