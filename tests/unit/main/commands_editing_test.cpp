/*
 * Sends the tag, colour, rating and description commands through the dispatcher and compares the
 * answer, the log lines and the rows left in the database. Most tests walk a table of cases on one
 * library, so in the tables of writes a case starts from what the one before it left, and moving a
 * row changes the expected values after it. The log is read after each call and must then hold
 * just that call's lines. photo_state condenses the editable state of a photo into one string,
 * which lets a single comparison catch a change to the wrong column.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "utils/utf8.h"

namespace vorn {
namespace {

using test::CommandTest;

// The two photos differ at the start: photo_ carries an AI tag and other_ has none. Tests use this
// to see that a user's tags push the placeholder out.
class EditingCommands : public CommandTest {
 protected:
  void SetUp() override {
    folder_ = library_.add_folder("/p");
    photo_ = library_.add_file(folder_, "a.jpg");
    other_ = library_.add_file(folder_, "b.jpg");
    // The placeholder an AI pass leaves when nothing matched.
    ASSERT_TRUE(library_.db().add_file_tags(photo_, {{"unknown", 1.0F}}, TagSource::kAi).ok());
  }

  // The photo's tag links as "name/source" by name, colours, and rating, in one line.
  std::string photo_state(int64_t id) {
    // GROUP_CONCAT gives NULL over no rows, so COALESCE turns that into an empty part. The inner
    // SELECT sorts the names to keep the text stable. After SetUp photo_ reads "unknown/1 |  |
    // NULL": one tag with source 1 (AI), no colour, no rating. Tags set by a user show source 0.
    return library_.value(
               "SELECT COALESCE(GROUP_CONCAT(link), '') FROM (SELECT t.name || '/' || "
               "ft.source AS link FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE "
               "ft.file_id = " +
               std::to_string(id) + " ORDER BY t.name)") +
           " | " +
           library_.value("SELECT COALESCE(GROUP_CONCAT(color), '') FROM color_tags WHERE "
                          "file_id = " +
                          std::to_string(id)) +
           " | " + library_.value("SELECT rating FROM files WHERE id = " + std::to_string(id));
  }

  int64_t folder_ = 0;
  int64_t photo_ = 0;
  int64_t other_ = 0;
};

TEST_F(EditingCommands, checks_answer_in_their_order_before_logging_and_change_nothing) {
  const Json none = Json::array();
  // A braced list holding one number becomes a JSON array, here [photo_]. The braced name and
  // value pairs in the cases below become objects instead.
  const Json one = {photo_};
  struct CheckCase {
    std::string command;
    Json args;
    std::string expected;
  };
  // Several cases carry two faults at once, and the expected message tells which check runs first:
  // rating 9 with an empty list must complain about the rating. The INT64_MIN case needs the range
  // check at full width, because cut to 32 bits that number is 0, a legal rating.
  const std::vector<CheckCase> cases = {
      // The colour is checked before the list, byte for byte.
      {"toggle_color_tag", {{"fileIds", none}, {"color", "Red"}}, "error: invalid color: Red"},
      {"toggle_color_tag", {{"fileIds", one}, {"color", "red "}}, "error: invalid color: red "},
      {"toggle_color_tag", {{"fileIds", one}, {"color", ""}}, "error: invalid color: "},
      {"toggle_color_tag", {{"fileIds", one}, {"color", "gray"}}, "error: invalid color: gray"},
      {"toggle_color_tag", {{"fileIds", none}, {"color", "reject"}}, "error: no files selected"},
      // The rating is checked before the list.
      {"set_rating_files", {{"fileIds", none}, {"rating", 9}},
       "error: rating must be between 0 and 5"},
      {"set_rating_files", {{"fileIds", one}, {"rating", -1}},
       "error: rating must be between 0 and 5"},
      {"set_rating_files", {{"fileIds", none}, {"rating", 3}}, "error: no files selected"},
      {"set_rating", {{"fileId", photo_}, {"rating", 6}}, "error: rating must be between 0 and 5"},
      {"set_rating", {{"fileId", photo_}, {"rating", -1}}, "error: rating must be between 0 and 5"},
      {"set_rating", {{"fileId", photo_}, {"rating", INT64_MIN}},
       "error: rating must be between 0 and 5"},
      // The list is checked before the names; only blank names (Unicode white space) are none.
      {"add_tags_to_files", {{"fileIds", none}, {"tags", {" "}}}, "error: no files selected"},
      {"add_tags_to_files", {{"fileIds", one}, {"tags", {" ", "", "\t\u3000\u00a0"}}},
       "error: no tags given"},
      {"add_tags_to_files", {{"fileIds", one}, {"tags", none}}, "error: no tags given"},
      {"clear_tags_from_files", {{"fileIds", none}}, "error: no files selected"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(answer(c.command, c.args), c.expected);
    // A call refused by its checks leaves no log line, so a logged command is one that got as far
    // as its write.
    EXPECT_TRUE(logged().empty());
  }
  // One look after all the cases is enough, since a change made by any of them to this photo's
  // tags, colours or rating would still show here.
  EXPECT_EQ(photo_state(photo_), "unknown/1 |  | NULL");
}

TEST_F(EditingCommands, writes_log_their_arguments_and_answer_the_part_s_values) {
  const std::string p = std::to_string(photo_);
  const std::string missing = "999";
  struct WriteCase {
    std::string command;
    Json args;
    std::string expected;  // a photo answer is shown by photo_state of its id
    std::string log;
  };
  // The cases build on each other. Rating 5 is set, then 0 clears it to NULL, then the batch sets
  // 2. update_tags replaces "unknown" with three user tags, and the colour toggle adds "reject" to
  // both photos. Clearing photo_ therefore answers 4: three tag links and one colour. For photo
  // 999 an empty tag list creates no link that could be refused, so the error comes from the
  // missing photo instead.
  const std::vector<WriteCase> cases = {
      {"update_tags", {{"fileId", 999}, {"tags", Json::array()}}, "error: file not found",
       "update_tags file_id=999 tags=[]"},
      // The write itself fails: a link to a photo that does not exist is refused.
      {"update_tags", {{"fileId", 999}, {"tags", {"cat"}}}, "error: FOREIGN KEY constraint failed",
       "update_tags file_id=999 tags=[\"cat\"]"},
      {"set_rating", {{"fileId", 999}, {"rating", 3}}, "error: file not found",
       "set_rating file_id=999 rating=3"},
      {"update_description", {{"id", 999}, {"description", "x"}}, "null",
       "update_description id=999 desc=x"},
      {"set_rating", {{"fileId", photo_}, {"rating", 5}}, "unknown/1 |  | 5",
       "set_rating file_id=" + p + " rating=5"},
      {"set_rating", {{"fileId", photo_}, {"rating", 0}}, "unknown/1 |  | NULL",
       "set_rating file_id=" + p + " rating=0"},
      // Ids are used as received: repeats and ids without a photo count.
      {"set_rating_files", {{"fileIds", {photo_, photo_, 999}}, {"rating", 2}}, "3",
       "set_rating_files: 3 files, rating=2"},
      {"update_tags", {{"fileId", photo_}, {"tags", {" cat ", "a,b", "say \"hi\""}}},
       "a,b/0,cat/0,say \"hi\"/0 |  | 2",
       "update_tags file_id=" + p + " tags=[\" cat \", \"a,b\", \"say \\\"hi\\\"\"]"},
      {"add_tags_to_files", {{"fileIds", {other_, other_}}, {"tags", {"\u3000dog ", " "}}}, "2",
       "add_tags_to_files: 2 files, tags [\"dog\"]"},
      {"toggle_color_tag", {{"fileIds", {photo_, other_}}, {"color", "reject"}}, "true",
       "toggle_color_tag: 2 files, color=reject"},
      {"clear_tags_from_files", {{"fileIds", {photo_}}}, "4", "clear_tags_from_files: 1 files"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Result<Json> result = call(c.command, c.args);
    // A photo record is too long to spell out in a table, so an object answer is replaced by the
    // state of the photo whose id it carries. Numbers, booleans, null and errors are compared as
    // they are.
    const std::string shown = result.ok() && result->is_object()
                                  ? photo_state(result->at("id").get<int64_t>())
                                  : test::shown(result);
    EXPECT_EQ(shown, c.expected);
    // The comparison is with a whole list, so a second line from the same call fails as well.
    // Failed writes are logged too, unlike failed checks.
    EXPECT_EQ(logged(), std::vector<std::string>{"INFO vorn: " + c.log});
  }
  // Clearing took the tags and the colour of photo_ but left its rating of 2. other_ was not in
  // that list and keeps its tag and colour.
  EXPECT_EQ(photo_state(photo_), " |  | 2");
  EXPECT_EQ(photo_state(other_), "dog/0 | reject | NULL");
  // The update of a description for an unknown id answered null; this shows that it did not create
  // a row.
  EXPECT_EQ(library_.value("SELECT description FROM files WHERE id = " + missing), "<no row>");
}

// A list of 1,000 names (about 9 KB; a call may send 50,000) is logged as any long value is:
// its first 1,024 bytes and its size.
TEST_F(EditingCommands, a_long_name_list_is_cut_in_the_log_line) {
  Json names = Json::array();
  // The expected text is built by hand rather than with dump(), because the log puts a space after
  // each comma. It starts as ["t0", "t1", and comes to 7,890 bytes, the size the log line must
  // report although it shows just the beginning.
  std::string whole;
  for (int i = 0; i < 1'000; ++i) {
    names.push_back("t" + std::to_string(i));
    whole += (i == 0 ? "[\"t" : ", \"t") + std::to_string(i) + "\"";
  }
  whole += "]";
  const std::string size = " (" + std::to_string(whole.size()) + " bytes)";
  struct Case {
    const char* command;
    Json args;
    std::string head;
  };
  const Case cases[] = {
      {"add_tags_to_files",
       {{"fileIds", {photo_}}, {"tags", names}},
       "INFO vorn: add_tags_to_files: 1 files, tags "},
      {"update_tags",
       {{"fileId", photo_}, {"tags", names}},
       "INFO vorn: update_tags file_id=" + std::to_string(photo_) + " tags="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(call(c.command, c.args).ok());
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    // Stops here if the list was not cut, so that a failure does not print the whole text in the
    // comparison below.
    ASSERT_LT(lines[0].size(), 2 * kQuotedTextLimit);
    // The size in brackets is that of the full list, not of the part shown.
    EXPECT_EQ(lines[0], c.head + whole.substr(0, kQuotedTextLimit) + "..." + size);
  }
}

TEST_F(EditingCommands, update_tags_answers_the_photo_record_after_the_change) {
  Result<Json> photo = call("update_tags", {{"fileId", photo_}, {"tags", {"sea", "sky"}}});
  ASSERT_TRUE(photo.ok()) << photo.error();
  EXPECT_EQ(photo->at("id"), photo_);
  EXPECT_EQ(photo->at("filename"), "a.jpg");
  std::vector<std::string> tags = photo->at("tags").get<std::vector<std::string>>();
  // The order of tags in the record is not part of what is tested, so both sides are compared
  // sorted.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"sea", "sky"}));  // "unknown" went with the write
  // An unrated photo has no rating key at all, rather than one holding null.
  EXPECT_FALSE(photo->contains("rating"));
}

TEST_F(EditingCommands, toggle_color_tag_adds_then_removes_the_colour) {
  // The same arguments are sent twice. At first neither photo has green, so it is added and the
  // answer is true; then both have it, so it is removed and the answer is false.
  const Json args = {{"fileIds", {photo_, other_}}, {"color", "green"}};
  EXPECT_EQ(answer("toggle_color_tag", args), "true");
  EXPECT_EQ(answer("get_photos", {{"folderId", folder_}}).find("\"colors\":[\"green\"]") !=
                std::string::npos,
            true);
  EXPECT_EQ(answer("toggle_color_tag", args), "false");
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM color_tags"), "0");
}

TEST_F(EditingCommands, odd_tag_names_are_stored_and_read_back_whole) {
  const std::string long_name(10000, 'x');
  // The names cover length, a separator and multi-byte text. The comma would split "a,b" in two if
  // names were ever joined into one string and taken apart again.
  const Json names = {long_name, "a,b", "\xE4\xB8\xAD\xE6\x96\x87"};
  EXPECT_EQ(answer("add_tags_to_files", {{"fileIds", {photo_}}, {"tags", names}}), "1");
  Result<Json> tags = call("get_file_tags", {{"fileId", photo_}});
  ASSERT_TRUE(tags.ok()) << tags.error();
  std::vector<std::string> read;
  for (const Json& tag : *tags) read.push_back(tag.at("name").get<std::string>());
  std::sort(read.begin(), read.end());
  std::vector<std::string> expected = names.get<std::vector<std::string>>();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read, expected);  // "unknown" went, the comma name stayed one tag
  Result<Json> all = call("get_all_tags", Json::object());
  ASSERT_TRUE(all.ok()) << all.error();
  // The placeholder is missing from this list as well: once its last link is gone it is no longer
  // offered as a tag.
  EXPECT_EQ(all->size(), 3u);
  EXPECT_TRUE(logged().empty());  // the reading commands write no line
}

TEST_F(EditingCommands, get_lens_list_answers_the_trimmed_distinct_lenses) {
  ASSERT_TRUE(library_.db().set_exif(photo_, " Zoom 24-70 ", 35.0).ok());
  // A lens made of dashes counts as no lens, so this photo adds nothing to the list.
  ASSERT_TRUE(library_.db().set_exif(other_, "----", std::nullopt).ok());
  EXPECT_EQ(answer("get_lens_list", Json::object()), "[\"Zoom 24-70\"]");
  EXPECT_TRUE(logged().empty());
}

// Lists far past SQLite's parameter limit, as a select-all of a large library sends them.
TEST_F(EditingCommands, commands_take_id_lists_of_any_length) {
  const std::vector<int64_t> ids = library_.add_files(folder_, 100'000);
  const Json listed = ids;
  // A million ids that belong to no photo, used to show that the length of the list alone causes
  // no failure and that no real row is touched.
  const std::vector<int64_t> unknown = test::unknown_ids(1'000'000);
  struct LongCase {
    std::string command;
    Json args;
    std::string expected;
    std::string check_sql;  // counts what the command changed
    std::string expected_count;
  };
  // The order matters here too. Tagging gives 100,000 links plus the one from SetUp. Rating the
  // unknown ids answers 1,000,000, the number of ids sent, while the 100,000 photos keep rating 4.
  // The second toggle takes the colour off again, so the final clear counts 100,000 tag links and
  // no colours, and one link remains.
  const std::vector<LongCase> cases = {
      {"add_tags_to_files",
       {{"fileIds", listed}, {"tags", {"bulk"}}},
       "100000",
       "SELECT COUNT(*) FROM file_tags",
       "100001"},  // with the first photo's "unknown"
      {"toggle_color_tag",
       {{"fileIds", listed}, {"color", "red"}},
       "true",
       "SELECT COUNT(*) FROM color_tags WHERE color = 'red'",
       "100000"},
      {"set_rating_files",
       {{"fileIds", listed}, {"rating", 4}},
       "100000",
       "SELECT COUNT(*) FROM files WHERE rating = 4",
       "100000"},
      {"set_rating_files",
       {{"fileIds", unknown}, {"rating", 2}},
       "1000000",
       "SELECT COUNT(*) FROM files WHERE rating = 4",
       "100000"},
      {"toggle_color_tag",
       {{"fileIds", listed}, {"color", "red"}},
       "false",
       "SELECT COUNT(*) FROM color_tags",
       "0"},
      {"clear_tags_from_files",
       {{"fileIds", listed}},
       "100000",
       "SELECT COUNT(*) FROM file_tags",
       "1"},
  };
  for (const LongCase& c : cases) {
    // Traces the number of ids and not the arguments, which would print up to a million numbers on
    // a failure.
    SCOPED_TRACE(c.command + " with " + std::to_string(c.args.at("fileIds").size()) + " ids");
    // Waits for the answer however long a loaded machine takes: the size is what is tested.
    EXPECT_EQ(test::shown(send(c.command, c.args).get()), c.expected);
    // The answers alone would not show this: a batch that stopped after its first chunk of ids
    // could still answer with the full count.
    EXPECT_EQ(library_.value(c.check_sql), c.expected_count);
  }
}

}  // namespace
}  // namespace vorn
