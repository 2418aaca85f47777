// JSON forms of the records and the photo row mapper.
#include "db/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::TempLibrary;

TEST(Records, file_record_json_keeps_field_order_and_omits_absent_values) {
  FileRecord r;
  r.id = 7;
  r.folder_id = 2;
  r.path = "/p/a.jpg";
  r.filename = "a.jpg";
  r.size = 10;
  r.mtime = 20;
  r.created_at = 30;
  r.ai_processed = AiProgress::kDoneWithEmbedding;
  // An empty description and an empty tag list are still written, while the unset score, colors,
  // lens and the other optional fields leave no key at all.
  EXPECT_EQ(Json(r).dump(),
            R"({"id":7,"folder_id":2,"path":"/p/a.jpg","filename":"a.jpg","size":10,"mtime":20,)"
            R"("created_at":30,"description":"","ai_processed":3,"tags":[]})");

  r.score = 0.1f;
  r.tags = {"cat"};
  r.colors = {"red"};
  r.lens = "L";
  r.focal_length = 50.0;
  // Zero in an optional field is a value, not an absence: the rating and the zero flags must all
  // appear in the text below.
  r.rating = 0;
  r.overexposed = 1;
  r.underexposed = 0;
  r.eyes_closed = 0;
  EXPECT_EQ(Json(r).dump(),
            R"({"id":7,"folder_id":2,"path":"/p/a.jpg","filename":"a.jpg","size":10,"mtime":20,)"
            R"("created_at":30,"description":"","ai_processed":3,"score":0.1,"tags":["cat"],)"
            R"("colors":["red"],"lens":"L","focal_length":50.0,"rating":0,"overexposed":1,)"
            R"("underexposed":0,"eyes_closed":0})");
}

// The shortest text is the one with the fewest digits that still reads back as the same float.
// 0.1f must give 0.1, not the longer digits it shows once widened to double; 0.123456789f keeps
// only eight digits, 0.12345679. JSON has no NaN or infinity, so these become null.
TEST(Records, floats_are_written_shortest_and_non_finite_as_null) {
  struct Case {
    float score;
    const char* text;
  };
  const Case cases[] = {{0.1f, "0.1"},
                        {0.123456789f, "0.12345679"},
                        {1.0f, "1.0"},
                        {-0.25f, "-0.25"},
                        {std::numeric_limits<float>::quiet_NaN(), "null"},
                        {std::numeric_limits<float>::infinity(), "null"}};
  for (const Case& c : cases) {
    FileRecord r;
    r.score = c.score;
    EXPECT_EQ(Json(r)["score"].dump(), c.text) << c.score;
  }
  FileTagRecord tag{"cat", 0.3, TagSource::kAi};
  EXPECT_EQ(Json(tag).dump(), R"({"name":"cat","confidence":0.3,"source":1})");
}

TEST(Records, other_records_write_every_key_in_order) {
  // None of these fields is optional, so the zeros in last_scan_time and ref_count are written
  // too.
  EXPECT_EQ(Json(FolderRecord{1, "/p", 2, 3, 0}).dump(),
            R"({"id":1,"path":"/p","created_at":2,"photo_count":3,"last_scan_time":0})");
  EXPECT_EQ(Json(CustomTagRecord{4, "cat", 0.25, 0, 1, 2}).dump(),
            R"({"id":4,"name":"cat","threshold":0.25,"ref_count":0,"enabled":1,"photo_count":2})");
}

// The number of pieces is the number of commas plus one, so an empty text gives one empty piece
// and not an empty list.
TEST(Records, split_list_keeps_empty_pieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_list("a,b"), (V{"a", "b"}));
  EXPECT_EQ(split_list("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(split_list("a,"), (V{"a", ""}));
  EXPECT_EQ(split_list(",a"), (V{"", "a"}));
  EXPECT_EQ(split_list(""), (V{""}));
}

TEST(Records, photo_row_maps_lists_optionals_and_integer_focal_length) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  const int64_t id = lib.add_file(folder, "a.jpg");
  // The library is new, so the two tags get ids 1 and 2, which the rows of file_tags rely on. The
  // focal length is written as an integer and must come back as the double 50.0.
  lib.exec(
      "INSERT INTO tags(name) VALUES('a,b'), ('unknown');"
      "INSERT INTO file_tags(file_id, tag_id, source) VALUES(" +
      std::to_string(id) + ", 1, 0), (" + std::to_string(id) +
      ", 2, 1);"
      "UPDATE files SET focal_length=50, rating=0 WHERE id=" +
      std::to_string(id));
  auto photo = lib.db().get_photo(id);
  ASSERT_TRUE(photo.ok()) << photo.error();
  ASSERT_TRUE(photo->has_value());
  const FileRecord& r = **photo;
  std::vector<std::string> tags = r.tags;
  // Sorted first, so that the test doesn't depend on the order in which the tags are read.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "unknown"}));  // a comma splits a name
  EXPECT_TRUE(r.colors.empty());
  EXPECT_EQ(r.focal_length, 50.0);
  // A stored 0 stays a value; the columns never written here come back unset.
  EXPECT_EQ(r.rating, 0);
  EXPECT_FALSE(r.lens.has_value());
  EXPECT_FALSE(r.overexposed.has_value());
  EXPECT_FALSE(r.score.has_value());
}

// SQLite keeps a value of another type when the column's affinity can't convert it without loss,
// so such rows can exist. One of them must not cost the caller the whole list: the field falls
// back to its default and a warning names the column.
TEST(Records, a_value_of_a_wrong_storage_type_reads_as_the_default_and_the_rows_still_come) {
  struct Case {
    const char* update;
    const char* column;  // as the warning names it
    // True when the field read back holds its default: zero, empty, waiting or unset, by the kind
    // of field.
    std::function<bool(const FileRecord&)> defaulted;
  };
  const std::vector<Case> cases = {
      {"size = 1.5", "size", [](const FileRecord& r) { return r.size == 0; }},
      {"filename = x'00'", "filename", [](const FileRecord& r) { return r.filename.empty(); }},
      {"rating = 'five'", "rating", [](const FileRecord& r) { return !r.rating; }},
      {"rating = 4.5", "rating", [](const FileRecord& r) { return !r.rating; }},
      {"mtime = 'soon'", "mtime", [](const FileRecord& r) { return r.mtime == 0; }},
      {"description = x'0102'", "description",
       [](const FileRecord& r) { return r.description.empty(); }},
      {"ai_processed = 'done'", "ai_processed",
       [](const FileRecord& r) { return r.ai_processed == AiProgress::kWaiting; }},
      {"lens = x'35'", "lens", [](const FileRecord& r) { return !r.lens; }},
      {"focal_length = 'wide'", "focal_length",
       [](const FileRecord& r) { return !r.focal_length; }},
      {"overexposed = 0.5, eyes_closed = 'no'", "overexposed, eyes_closed",
       [](const FileRecord& r) { return !r.overexposed && !r.eyes_closed; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    // A new library for each case, so that the odd value of one case can't add warnings to the
    // next.
    TempLibrary lib;
    const int64_t folder = lib.add_folder("/p");
    lib.add_file(folder, "good.jpg", 1);
    const int64_t bad = lib.add_file(folder, "bad.jpg", 2);
    lib.exec("UPDATE files SET rating = 3 WHERE id=" + std::to_string(bad));
    lib.exec(std::string("UPDATE files SET ") + c.update + " WHERE id=" + std::to_string(bad));
    // Starts after the writes and is checked before the single read below, so what it counts comes
    // from get_photos alone.
    const test::LogCapture log;
    auto photos = lib.db().get_photos(std::nullopt);
    ASSERT_TRUE(photos.ok()) << photos.error();
    ASSERT_EQ(photos->size(), 2u);
    // Picked by id, since the order of the list is not what is tested.
    const FileRecord& odd = photos->at(0).id == bad ? photos->at(0) : photos->at(1);
    const FileRecord& good = photos->at(0).id == bad ? photos->at(1) : photos->at(0);
    EXPECT_TRUE(c.defaulted(odd));
    EXPECT_EQ(good.filename, "good.jpg");
    EXPECT_EQ(odd.path, "/photos/" + std::to_string(folder) + "/bad.jpg");  // the rest as stored
    // One warning for each photo, not for each column: the last case spoils two columns and
    // expects both names in a single line.
    ASSERT_EQ(log.matching("unexpected stored value").size(), 1u);
    EXPECT_NE(log.matching("unexpected stored value")[0].find(
                  "WARN] vorn: photo " + std::to_string(bad) + ": unexpected stored value in " +
                  c.column + ", read as the default"),
              std::string::npos);
    // The read of a single photo must apply the same defaults as the list.
    auto one = lib.db().get_photo(bad);
    ASSERT_TRUE(one.ok() && one->has_value());
    EXPECT_TRUE(c.defaulted(**one));
  }
}

TEST(Records, text_that_is_not_utf8_fails_instead_of_reaching_the_interface) {
  TempLibrary lib;
  const int64_t folder = lib.add_folder("/p");
  const int64_t id = lib.add_file(folder, "a.jpg");
  // The cast keeps the bytes but makes the storage type text, so this is no wrong-type case. 0x66
  // is the letter f, and 0xFF can't occur in UTF-8. Here the read fails as a whole instead of
  // giving a default.
  lib.exec("UPDATE files SET filename = CAST(x'66ff' AS TEXT) WHERE id=" + std::to_string(id));
  auto photo = lib.db().get_photo(id);
  ASSERT_FALSE(photo.ok());
  EXPECT_NE(photo.error().find("UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace vorn
