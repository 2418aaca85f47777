// The flat file index: every key added is found again across the table's growth, byte for
// byte, with the row it was added with.
#include "db/file_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

TEST(FileIndex, finds_every_key_added_across_growth_and_nothing_else) {
  FileIndex index;
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find("/a.jpg"), nullptr);
  // Long shared prefixes, as the keys of one folder have; enough keys to grow the table often.
  std::vector<std::string> keys = {"", "/", "/photos/a.jpg", "/photos/A.jpg"};
  for (int i = 0; i < 5000; ++i)
    keys.push_back("/photos/album" + std::to_string(i / 100) + "/IMG_" + std::to_string(i % 100) +
                   ".jpg");
  for (size_t i = 0; i < keys.size(); ++i) {
    index.add(keys[i], static_cast<int64_t>(i), -static_cast<int64_t>(i));
  }

  ASSERT_EQ(index.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const FileIndex::Row* row = index.find(keys[i]);
    ASSERT_NE(row, nullptr) << keys[i];
    EXPECT_EQ(row->size, static_cast<int64_t>(i)) << keys[i];
    EXPECT_EQ(row->mtime, -static_cast<int64_t>(i)) << keys[i];
  }
  for (const char* absent :
       {"/photos/a.JPG", "/photos/a.jpg/", "/photos/album0/IMG_100.jpg", "photos/a.jpg"}) {
    EXPECT_EQ(index.find(absent), nullptr) << absent;
  }
}

TEST(FileIndex, a_key_added_twice_keeps_its_first_row_and_marks_stay) {
  FileIndex index;
  index.add("/a.jpg", 1, 10);
  index.add("/b.jpg", 2, 20);
  index.add("/a.jpg", 3, 30);
  index.find("/b.jpg")->met = true;

  std::vector<std::pair<std::string, bool>> seen;
  index.for_each([&](std::string_view key, const FileIndex::Row& row) {
    seen.emplace_back(std::string(key), row.met);
  });
  EXPECT_THAT(seen, ::testing::ElementsAre(std::pair<std::string, bool>("/a.jpg", false),
                                           std::pair<std::string, bool>("/b.jpg", true)));
  EXPECT_EQ(index.find("/a.jpg")->size, 1);
}

}  // namespace
}  // namespace vorn
