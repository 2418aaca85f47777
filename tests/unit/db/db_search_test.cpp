// Photo search queries: file name / path, tag and description substring searches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/database.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::TempLibrary;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<std::string> names_of(const Result<std::vector<FileRecord>>& result) {
  EXPECT_TRUE(result.ok()) << result.error();
  std::vector<std::string> names;
  if (result.ok()) {
    for (const FileRecord& record : result.value()) names.push_back(record.filename);
  }
  return names;
}

// An SQL string literal of `text`, for raw fixture statements.
std::string quoted(std::string text) {
  for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) {
    text.insert(at, "'");
  }
  return "'" + text + "'";
}

// A small library: two folders, photos with distinct mtimes (newest first in the comments).
class SearchLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    holiday_ = lib_.add_folder("/lib/Holiday");
    work_ = lib_.add_folder("/lib/work");
    photo("/lib/Holiday/IMG_001.JPG", "IMG_001.JPG", 600, holiday_, "Red SUNSET over the sea");
    photo("/lib/Holiday/beach.png", "beach.png", 500, holiday_, "");
    photo("/lib/work/\xC3\x84rger.jpg", "\xC3\x84rger.jpg", 400, work_, "");  // "Ärger"
    photo("/lib/work/100%.jpg", "100%.jpg", 300, work_, "it's 100% done");
    photo("/lib/work/it's.jpg", "it's.jpg", 200, work_, "");
    // No display path: the key is what the user sees and what the search matches.
    lib_.exec("INSERT INTO files(folder_id, path, filename, size, mtime, created_at) VALUES(" +
              std::to_string(work_) + ", '/keyonly/old.jpg', 'old.jpg', 1, 100, 5)");
  }

  void photo(const std::string& path, const std::string& name, int64_t mtime, int64_t folder,
             const std::string& description) {
    lib_.exec(
        "INSERT INTO files(folder_id, path, display_path, filename, size, mtime, "
        "created_at, description) VALUES(" +
        std::to_string(folder) + ", " + quoted(path) + ", " + quoted(path) + ", " + quoted(name) +
        ", 1, " + std::to_string(mtime) + ", 5, " + quoted(description) + ")");
  }

  int64_t id_of(const std::string& filename) {
    return std::stoll(lib_.value("SELECT id FROM files WHERE filename=" + quoted(filename)));
  }

  void tag(const std::string& filename, const std::string& tag_name, int source = 0) {
    lib_.exec("INSERT OR IGNORE INTO tags(name) VALUES('" + tag_name + "')");
    lib_.exec("INSERT INTO file_tags(file_id, tag_id, confidence, source) VALUES(" +
              std::to_string(id_of(filename)) + ", (SELECT id FROM tags WHERE name='" + tag_name +
              "'), 0.3, " + std::to_string(source) + ")");
  }

  TempLibrary lib_;
  int64_t holiday_ = 0;
  int64_t work_ = 0;
};

TEST_F(SearchLibrary, search_filename_matches_name_or_display_path_with_like_rules) {
  struct Case {
    std::string query;
    std::vector<std::string> expected;  // newest mtime first
  };
  const std::vector<Case> cases = {
      {"img_001", {"IMG_001.JPG"}},               // ASCII letters ignore case
      {"holiday", {"IMG_001.JPG", "beach.png"}},  // folder part of the display path
      {"\xC3\xA4rger", {"\xC3\x84rger.jpg"}},     // "ärger": non-ASCII letters too
      {"\xC3\x84rger", {"\xC3\x84rger.jpg"}},
      {"_", {"IMG_001.JPG", "beach.png", "\xC3\x84rger.jpg", "100%.jpg", "it's.jpg", "old.jpg"}},
      {"%", {"IMG_001.JPG", "beach.png", "\xC3\x84rger.jpg", "100%.jpg", "it's.jpg", "old.jpg"}},
      {"0%.j", {"IMG_001.JPG", "100%.jpg"}},  // "%" inside the query is a wildcard
      {"1_0", {"100%.jpg"}},                  // "_" is any one character
      {"it's", {"it's.jpg"}},                 // a quote is data
      {"keyonly", {"old.jpg"}},               // no display path: the key is matched
      {"'; DROP TABLE files; --", {}},
      {"\\", {}},  // backslash is an ordinary character
      {"nothing-like-this", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(names_of(lib_.db().search_filename(c.query)), ElementsAreArray(c.expected))
        << "query: " << c.query;
  }
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files"), "6");
}

TEST_F(SearchLibrary, search_description_matches_substring_and_empty_query_matches_all) {
  EXPECT_THAT(names_of(lib_.db().search_description("sunset")), ElementsAre("IMG_001.JPG"));
  EXPECT_THAT(names_of(lib_.db().search_description("it's 100")), ElementsAre("100%.jpg"));
  // The empty default description matches "%%" too.
  EXPECT_THAT(names_of(lib_.db().search_description("")),
              ElementsAre("IMG_001.JPG", "beach.png", "\xC3\x84rger.jpg", "100%.jpg", "it's.jpg",
                          "old.jpg"));
  EXPECT_THAT(names_of(lib_.db().search_description("'; DROP TABLE files; --")), IsEmpty());
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files"), "6");
}

TEST_F(SearchLibrary, search_records_carry_display_path_and_every_tag_of_the_photo) {
  tag("IMG_001.JPG", "cat");
  tag("IMG_001.JPG", "cactus", 1);
  auto found = lib_.db().search_filename("IMG_001");
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, "/lib/Holiday/IMG_001.JPG");
  EXPECT_EQ(found->front().folder_id, holiday_);
  EXPECT_THAT(found->front().tags, UnorderedElementsAre("cat", "cactus"));
  EXPECT_FALSE(found->front().score.has_value());
}

TEST_F(SearchLibrary, search_by_tag_prefers_exact_name_and_falls_back_to_substring_per_link) {
  tag("IMG_001.JPG", "cat");
  tag("IMG_001.JPG", "cactus", 1);  // AI links count like manual ones
  tag("beach.png", "cactus");
  tag("100%.jpg", "dog");
  tag("it's.jpg", "unknown");

  // Exact (ASCII case ignored): the cactus photo "beach.png" is not listed.
  auto exact = lib_.db().search_by_tag("Cat");
  EXPECT_THAT(names_of(exact), ElementsAre("IMG_001.JPG"));
  if (exact.ok() && !exact->empty()) {
    EXPECT_THAT(exact->front().tags, UnorderedElementsAre("cat", "cactus"));
  }
  // No tag named "ca": every link to a tag containing it, so IMG_001 comes twice.
  EXPECT_THAT(names_of(lib_.db().search_by_tag("ca")),
              ElementsAre("IMG_001.JPG", "IMG_001.JPG", "beach.png"));
  EXPECT_THAT(names_of(lib_.db().search_by_tag("unknown")), ElementsAre("it's.jpg"));
  // No tag name is empty: the fallback lists one row per link of the library.
  EXPECT_EQ(names_of(lib_.db().search_by_tag("")).size(), 5u);
  EXPECT_THAT(names_of(lib_.db().search_by_tag("zebra")), IsEmpty());
  EXPECT_THAT(names_of(lib_.db().search_by_tag("'; DROP TABLE tags; --")), IsEmpty());
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM tags"), "4");
}

// Both sides of a name or tag comparison are lower-cased by the full Unicode rule of the root
// locale, whichever side holds the capitals.
TEST(SearchCaseRule, names_and_tags_match_across_non_ascii_letter_case_both_ways) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/lib");
  const char* const names[] = {"Émile.jpg",        "émile-2.jpg", "IŞIK.jpg",
                               "ışık-dotless.jpg", "STRASSE.jpg", "ÅSA/x.jpg"};
  int64_t mtime = 100;  // newest first in the list above
  for (const std::string name : names) {
    const int64_t id = lib.add_file(folder, name, mtime--);
    // The file name without the folder part the display path keeps; the tag without ".jpg".
    lib.exec("UPDATE files SET filename='" + name.substr(name.find('/') + 1) +
             "' WHERE id=" + std::to_string(id));
    const std::string tag = name.substr(0, name.find('.'));
    lib.exec("INSERT INTO tags(name) VALUES('" + tag + "')");
    lib.exec("INSERT INTO file_tags(file_id, tag_id) SELECT " + std::to_string(id) +
             ", id FROM tags WHERE name='" + tag + "'");
  }
  struct Case {
    std::string query;
    std::vector<std::string> by_name;
    std::vector<std::string> by_tag;
  };
  const Case cases[] = {
      // lower-case query, capital stored (and the lower-case twin)
      {"émile", {"Émile.jpg", "émile-2.jpg"}, {"Émile.jpg"}},
      // capital query, lower-case stored; the exact tag step finds "Émile" alone
      {"ÉMILE", {"Émile.jpg", "émile-2.jpg"}, {"Émile.jpg"}},
      // the substring step of the tag search folds too
      {"MILE-", {"émile-2.jpg"}, {"émile-2.jpg"}},
      // root-locale rule: I becomes i, so the dotless ı of Turkish stays a letter of its own
      {"IŞIK", {"IŞIK.jpg"}, {"IŞIK.jpg"}},
      {"işik", {"IŞIK.jpg"}, {"IŞIK.jpg"}},
      {"ışık", {"ışık-dotless.jpg"}, {"ışık-dotless.jpg"}},
      // lower-casing, not case folding: "ß" is no "ss"
      {"straße", {}, {}},
      {"strasse", {"STRASSE.jpg"}, {"STRASSE.jpg"}},
      // the folder part of the display path follows the same rule
      {"åsa/", {"x.jpg"}, {"x.jpg"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(names_of(lib.db().search_filename(c.query)), ElementsAreArray(c.by_name))
        << "name query: " << c.query;
    EXPECT_THAT(names_of(lib.db().search_by_tag(c.query)), ElementsAreArray(c.by_tag))
        << "tag query: " << c.query;
  }
}

TEST(SearchLimits, every_search_returns_at_most_500_newest_first) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/big");
  // 501 photos with mtime 1..501, all tagged "t" and described "d".
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO files(folder_id, path, display_path, filename, size, mtime, created_at, "
      "description) SELECT " +
      std::to_string(folder) +
      ", '/big/p' || i, '/big/p' || i, 'p' || i || '.jpg', 1, i, 5, 'd' FROM n");
  lib.exec("INSERT INTO tags(name) VALUES('t')");
  lib.exec("INSERT INTO file_tags(file_id, tag_id) SELECT id, 1 FROM files");

  for (const auto& result : {lib.db().search_filename("p"), lib.db().search_description("d"),
                             lib.db().search_by_tag("t"), lib.db().search_by_tag("")}) {
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->size(), 500u);
    EXPECT_EQ(result->front().mtime, 501);
    EXPECT_EQ(result->back().mtime, 2);  // the oldest, the 501st, is cut off
  }
}

TEST_F(SearchLibrary, search_answers_every_row_when_one_holds_a_wrong_storage_type) {
  lib_.exec("UPDATE files SET size = 1.5 WHERE filename = 'beach.png'");
  tag("beach.png", "sand");
  const struct {
    const char* name;
    Result<std::vector<FileRecord>> result;
    std::size_t rows;
  } cases[] = {
      {"filename", lib_.db().search_filename("beach"), 1},
      {"description", lib_.db().search_description(""), 6},
      {"tag", lib_.db().search_by_tag("sand"), 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.result.ok()) << c.name << ": " << c.result.error();
    ASSERT_EQ(c.result->size(), c.rows) << c.name;
    const auto beach = std::find_if(c.result->begin(), c.result->end(),
                                    [](const FileRecord& r) { return r.filename == "beach.png"; });
    ASSERT_NE(beach, c.result->end()) << c.name;
    EXPECT_EQ(beach->size, 0) << c.name;  // the odd value reads as the default
    EXPECT_EQ(beach->mtime, 500) << c.name;
  }
}

TEST_F(SearchLibrary, overlong_pattern_fails_with_sqlite_text_but_exact_tag_step_does_not) {
  const std::string long_query(60000, 'x');
  const std::string too_complex = "LIKE or GLOB pattern too complex";
  auto by_name = lib_.db().search_filename(long_query);
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error(), too_complex);
  auto by_description = lib_.db().search_description(long_query);
  ASSERT_FALSE(by_description.ok());
  EXPECT_EQ(by_description.error(), too_complex);

  // Not an exact tag: reaches the fallback and fails there (on the first tag it compares).
  tag("beach.png", "sand");
  auto by_tag = lib_.db().search_by_tag(long_query);
  ASSERT_FALSE(by_tag.ok());
  EXPECT_EQ(by_tag.error(), too_complex);
  // An exact match answers before any pattern is built.
  tag("beach.png", long_query);
  EXPECT_THAT(names_of(lib_.db().search_by_tag(long_query)), ElementsAre("beach.png"));
}

}  // namespace
}  // namespace vorn
