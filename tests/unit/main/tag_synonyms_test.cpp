/*
 * Checks the synonym table by its entry count and by three Chinese keys, whose English tags must
 * come back in exactly the listed order.
 */
#include "main/tag_synonyms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn {
namespace {

using ::testing::ElementsAre;

TEST(TagSynonyms, map_the_chinese_query_words_to_the_english_tags) {
  const auto synonyms = build_tag_synonyms();
  EXPECT_EQ(synonyms.size(), 8u);
  EXPECT_THAT(synonyms.at("风景"), ElementsAre("landscape", "mountain", "scenery"));
  EXPECT_THAT(synonyms.at("海"), ElementsAre("sea", "ocean", "beach"));
  EXPECT_THAT(synonyms.at("人像"), ElementsAre("portrait", "people"));
}

}  // namespace
}  // namespace vorn
