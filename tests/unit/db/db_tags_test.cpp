// Tag links, the "unknown" placeholder, the tag name list and colour labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "database_peer.h"
#include "db/database.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::TempLibrary;

// Checks how tag links, tag names and colour labels change under AI writes, manual edits and batch
// edits, and how those kinds of write affect one another. Each test starts from a fresh library
// with three untagged photos, writes through the database or by raw SQL, and then compares the
// links of a photo as sorted text or asks for a count. In that text the source is 0 for a manual
// link and 1 for an AI link, and a manual link has confidence 1.00. Later steps within a test
// build on the rows of earlier ones, so their order matters.
class DbTags : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = lib_.add_folder("/p");
    a_ = lib_.add_file(folder_, "a.jpg");
    b_ = lib_.add_file(folder_, "b.jpg");
    c_ = lib_.add_file(folder_, "c.jpg");
  }

  Database& db() { return lib_.db(); }

  // "name:confidence:source" of every link of the photo, sorted, for whole-set comparisons.
  std::vector<std::string> links(int64_t file_id) {
    auto tags = db().get_file_tags(file_id);
    // A non-fatal check, since GoogleTest's ASSERT macros need a function returning void. On
    // failure the test is marked failed and the caller gets an empty list.
    EXPECT_TRUE(tags.ok()) << tags.error();
    std::vector<std::string> out;
    if (!tags.ok()) return out;
    for (const FileTagRecord& t : *tags) {
      char confidence[32];
      // Two decimals hide the float rounding: 0.3f widened to double is slightly above 0.3 but
      // still prints as 0.30.
      std::snprintf(confidence, sizeof confidence, "%.2f", t.confidence);
      out.push_back(t.name + ":" + confidence + ":" +
                    std::to_string(static_cast<int64_t>(t.source)));
    }
    // get_file_tags orders by confidence; sorting by text lets a test list the expected links
    // without regard to their scores.
    std::sort(out.begin(), out.end());
    return out;
  }

  void ai_tag(int64_t file_id, const std::string& name, float confidence) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(db().add_file_tags(file_id, {{name, confidence}}, TagSource::kAi).ok());
  }

  std::vector<std::string> all_tags() {
    // The order is passed on unsorted, because callers check it.
    auto names = db().get_all_tags();
    EXPECT_TRUE(names.ok()) << names.error();
    return names.ok() ? *names : std::vector<std::string>{};
  }

  std::string count(const std::string& sql) { return lib_.value(sql); }

  TempLibrary lib_;
  int64_t folder_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(DbTags, file_tags_come_highest_confidence_first_and_empty_for_unknown_photo) {
  // The scores are given out of order, so neither insertion order nor its reverse could pass for
  // sorting by confidence.
  ASSERT_TRUE(
      db().add_file_tags(a_, {{"low", 0.25f}, {"high", 0.75f}, {"mid", 0.5f}}, TagSource::kAi)
          .ok());
  auto tags = db().get_file_tags(a_);
  ASSERT_TRUE(tags.ok()) << tags.error();
  ASSERT_EQ(tags->size(), 3u);
  EXPECT_EQ((*tags)[0].name, "high");
  EXPECT_EQ((*tags)[1].name, "mid");
  EXPECT_EQ((*tags)[2].name, "low");
  // 0.75 has an exact float form, so widening it to double loses nothing and an equality check is
  // fair.
  EXPECT_DOUBLE_EQ((*tags)[0].confidence, 0.75);
  EXPECT_EQ((*tags)[0].source, TagSource::kAi);
  EXPECT_TRUE(db().get_file_tags(b_)->empty());
  EXPECT_TRUE(db().get_file_tags(9999)->empty());
}

TEST_F(DbTags, add_file_tags_keeps_names_unchanged_and_reuses_tags_across_case) {
  // An AI name is stored with its spaces, so " Cat " is a tag apart from "cat". "Cat" differs from
  // "cat" in case alone and therefore joins it, which leaves two tag rows for three writes.
  ai_tag(a_, " Cat ", 0.5f);
  ai_tag(b_, "cat", 0.5f);
  ai_tag(c_, "Cat", 0.5f);
  EXPECT_EQ(count("SELECT group_concat(name, '|') FROM tags"), " Cat |cat");
  EXPECT_EQ(links(c_), std::vector<std::string>{"cat:0.50:1"});
}

TEST_F(DbTags, add_file_tags_stops_at_missing_photo_keeping_earlier_links) {
  ASSERT_TRUE(db().add_file_tags(a_, {{"x", 0.5f}}, TagSource::kAi).ok());
  // No photo has id 9999, so the link breaks the foreign key. This call does not undo its earlier
  // steps, unlike the user edits tested at the end.
  auto failed = db().add_file_tags(9999, {{"y", 0.5f}}, TagSource::kAi);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(links(a_), std::vector<std::string>{"x:0.50:1"});
  // The tag row was inserted before the link failed and stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='y'"), "1");
}

TEST_F(DbTags, manual_write_replaces_ai_link_keeping_first_tag_name) {
  ai_tag(a_, "Cat", 0.4f);
  // The manual name finds the AI-made tag regardless of case. The link becomes 1.00 and manual,
  // while the tag row keeps the spelling it was created with.
  ASSERT_TRUE(db().update_tags(a_, {"cat"}).ok());
  EXPECT_EQ(links(a_), std::vector<std::string>{"Cat:1.00:0"});

  ai_tag(b_, "dog", 0.4f);
  auto written = db().add_tags_to_files({b_}, {"DOG"});
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(links(b_), std::vector<std::string>{"dog:1.00:0"});
}

TEST_F(DbTags, ai_write_never_replaces_manual_link_and_reindex_keeps_it) {
  ASSERT_TRUE(db().update_tags(a_, {"cat"}).ok());
  ASSERT_TRUE(db().add_tags_to_files({b_}, {"cat"}).ok());
  // Had either of these writes replaced the manual link, its text would read 0.30 and source 1
  // below.
  ai_tag(a_, "CAT", 0.3f);
  ai_tag(b_, "cat", 0.3f);
  ai_tag(c_, "cat", 0.3f);  // no manual link here: a plain AI link
  EXPECT_EQ(links(a_), std::vector<std::string>{"cat:1.00:0"});
  EXPECT_EQ(links(b_), std::vector<std::string>{"cat:1.00:0"});
  EXPECT_EQ(links(c_), std::vector<std::string>{"cat:0.30:1"});

  // The reset deletes by source, so a manual link wrongly turned into an AI one would be lost
  // here. The photo with a plain AI link ends up empty.
  ASSERT_TRUE(db().reset_ai_index().ok());
  EXPECT_EQ(links(a_), std::vector<std::string>{"cat:1.00:0"});
  EXPECT_EQ(links(b_), std::vector<std::string>{"cat:1.00:0"});
  EXPECT_TRUE(links(c_).empty());
}

TEST_F(DbTags, ai_write_over_ai_link_takes_new_score) {
  ai_tag(a_, "cat", 0.3f);
  // The same photo and tag keep a single link; the new score overwrites the old one instead of
  // adding a second row.
  ai_tag(a_, "cat", 0.6f);
  EXPECT_EQ(links(a_), std::vector<std::string>{"cat:0.60:1"});
}

TEST_F(DbTags, update_tags_replaces_manual_set_and_keeps_ai_links) {
  ASSERT_TRUE(db().update_tags(a_, {"old", "keep"}).ok());
  ai_tag(a_, "sky", 0.5f);
  // "old" is missing from the new list and loses its link, "keep" is in both, and "new" is added.
  // The AI link to sky is not part of the manual set and stays.
  ASSERT_TRUE(db().update_tags(a_, {"keep", "new"}).ok());
  EXPECT_EQ(links(a_), (std::vector<std::string>{"keep:1.00:0", "new:1.00:0", "sky:0.50:1"}));
  // The tag row of a name no longer used stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='old'"), "1");
}

TEST_F(DbTags, update_tags_trims_merges_repeats_and_removes_unknown) {
  ai_tag(a_, "unknown", 1.0f);
  // Five names give two links. Trimming covers Unicode spaces such as the no-break, em and
  // ideographic ones, so the fourth name is blank and dropped like the empty one. "Cat" merges
  // into "cat", the spelling seen first. Since something was written, the unknown link goes.
  ASSERT_TRUE(
      db().update_tags(a_, {"  cat\t", "Cat", "", "\u3000\u00a0", "\u00a0Caf\u00e9\u2003"}).ok());
  EXPECT_EQ(links(a_), (std::vector<std::string>{"Caf\u00e9:1.00:0", "cat:1.00:0"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='cat'"), "1");
}

TEST_F(DbTags, update_tags_keeps_unknown_when_nothing_is_written) {
  ASSERT_TRUE(db().update_tags(a_, {"gone"}).ok());
  ai_tag(a_, "unknown", 1.0f);
  ai_tag(a_, "sky", 0.5f);
  // An empty list and a list of blanks act alike: the manual link to "gone" is removed, yet with
  // no name written the photo keeps its unknown link.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{}, std::vector<std::string>{" ", ""}}) {
    ASSERT_TRUE(db().update_tags(a_, names).ok());
    EXPECT_EQ(links(a_), (std::vector<std::string>{"sky:0.50:1", "unknown:1.00:1"}));
  }
}

TEST_F(DbTags, update_tags_with_unknown_itself_leaves_no_unknown_link) {
  // Writing any name also clears the unknown link, and that includes the one just asked for. The
  // photo ends up with no link, though the tag row remains.
  ASSERT_TRUE(db().update_tags(a_, {"Unknown"}).ok());
  EXPECT_TRUE(links(a_).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='unknown'"), "1");
}

TEST_F(DbTags, update_tags_on_missing_photo_fails) {
  auto result = db().update_tags(9999, {"cat"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "FOREIGN KEY constraint failed");
}

TEST_F(DbTags, add_tags_to_files_counts_every_write_and_clears_unknown) {
  ASSERT_TRUE(db().update_tags(a_, {"cat"}).ok());
  ai_tag(b_, "unknown", 1.0f);
  auto written = db().add_tags_to_files({a_, b_}, {"cat", " dog "});
  ASSERT_TRUE(written.ok()) << written.error();
  // Two photos times two names makes 4. The link from the first photo to cat already existed but
  // is counted too, so this is the number of writes, not of new links.
  EXPECT_EQ(*written, 4u);
  EXPECT_EQ(links(a_), (std::vector<std::string>{"cat:1.00:0", "dog:1.00:0"}));
  EXPECT_EQ(links(b_), (std::vector<std::string>{"cat:1.00:0", "dog:1.00:0"}));
}

TEST_F(DbTags, add_tags_to_files_with_empty_list_changes_nothing) {
  ai_tag(a_, "unknown", 1.0f);
  // With no photos or no names the call does nothing at all: no tag row for cat appears and the
  // unknown link stays.
  EXPECT_EQ(*db().add_tags_to_files({}, {"cat"}), 0u);
  EXPECT_EQ(*db().add_tags_to_files({a_}, {}), 0u);
  EXPECT_EQ(links(a_), std::vector<std::string>{"unknown:1.00:1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='cat'"), "0");
}

TEST_F(DbTags, add_tags_to_files_with_blank_names_still_clears_unknown) {
  ai_tag(a_, "unknown", 1.0f);
  ai_tag(b_, "unknown", 1.0f);
  // The name list is not empty, so the call goes ahead even though trimming leaves nothing to
  // write. It returns 0 but still clears unknown from the listed photo. update_tags keeps the link
  // for the same input.
  auto written = db().add_tags_to_files({a_}, {" ", ""});
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 0u);
  EXPECT_TRUE(links(a_).empty());
  EXPECT_EQ(links(b_), std::vector<std::string>{"unknown:1.00:1"});
}

// Every road that writes tags (AI, manual, batch) prepares the statement that creates tags
// and the one that writes links once per call, however many names it is given (50,000
// names once cost 100,000 preparations).
TEST_F(DbTags, every_tag_write_prepares_its_statements_once_per_call) {
  std::vector<std::string> names;
  // i % 200 makes t0 to t199 and then t0 to t99 again. With the blank name added below, that is
  // 301 entries but 200 distinct usable names.
  for (int i = 0; i < 300; ++i) names.push_back("t" + std::to_string(i % 200));
  names.push_back(" ");
  std::vector<std::pair<std::string, float>> scored;
  for (const std::string& name : names) scored.emplace_back(name, 0.5f);
  struct Case {
    const char* road;
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"AI", [&] { return db().add_file_tags(a_, scored, TagSource::kAi).ok(); }},
      {"manual", [&] { return db().update_tags(b_, names).ok(); }},
      {"batch",
       [&] {
         // Three photos times 301 names still have to share the same two prepared statements.
         return db().add_tags_to_files({a_, b_, c_}, names).ok();
       }},
  };
  DatabaseTestPeer::PreparedInserts prepared(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    // Forgets what the previous case and the set-up prepared, so the counts below belong to one
    // call.
    prepared.clear();
    ASSERT_TRUE(c.write());
    EXPECT_EQ(prepared.into("tags"), 1);
    EXPECT_EQ(prepared.into("file_tags"), 1);
  }
  // The AI write does not trim, so " " becomes a tag of its own beside the 200 names. The other
  // two calls drop it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), "201");
  // This photo was written by the batch call alone, so repeated names gave one link each and the
  // blank gave none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_tags WHERE file_id=" + std::to_string(c_)), "200");
}

TEST_F(DbTags, remove_unknown_tag_touches_only_that_photo_and_link) {
  ASSERT_TRUE(db().add_file_tags(a_, {{"UNKNOWN", 1.0f}, {"sky", 0.5f}}, TagSource::kAi).ok());
  ai_tag(b_, "unknown", 1.0f);
  ASSERT_TRUE(db().remove_unknown_tag(a_).ok());
  // A photo without an unknown link is not an error.
  ASSERT_TRUE(db().remove_unknown_tag(c_).ok());
  EXPECT_EQ(links(a_), std::vector<std::string>{"sky:0.50:1"});
  // The second photo's "unknown" reused the tag row first written as "UNKNOWN", hence the
  // capitals. Removal must delete the link and not the shared row, or this link would be lost too.
  EXPECT_EQ(links(b_), std::vector<std::string>{"UNKNOWN:1.00:1"});
}

TEST_F(DbTags, all_tags_merge_custom_names_hide_unknown_and_order_by_photo_count) {
  ASSERT_TRUE(db().add_tags_to_files({a_, b_}, {"Cat"}).ok());
  ai_tag(c_, "beach", 0.5f);
  ai_tag(c_, "uNKnown", 1.0f);
  ASSERT_TRUE(db().update_tags(c_, {"Zebra"}).ok());
  // Deletion ignores case and takes both the link and the tag row, which frees the name to be
  // inserted again below as a tag without photos.
  ASSERT_TRUE(db().delete_tag_by_name("zebra").ok());
  lib_.exec("INSERT INTO tags(name) VALUES('Zebra'), ('alone')");
  // The custom cat must merge with the tag Cat, dog exists as a custom tag alone, and Unknown must
  // be hidden from this table as well as from the tags.
  lib_.exec(
      "INSERT INTO custom_tags(name, embedding) VALUES('cat', x''), ('dog', x''), "
      "('Unknown', x'')");
  const auto names = all_tags();
  ASSERT_EQ(names.size(), 5u);
  // Two photos, merged with the custom tag cat; which spelling stands is the engine's choice.
  EXPECT_TRUE(names[0] == "Cat" || names[0] == "cat") << names[0];
  EXPECT_EQ(names[1], "beach");  // one photo: before every name with none
  // None of these has a photo, so the name decides, ignoring case. Byte order would put "Zebra"
  // before "alone".
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
            (std::vector<std::string>{"alone", "dog", "Zebra"}));
}

TEST_F(DbTags, name_with_comma_stays_whole) {
  // Guards against any step that joins names with commas and splits them again, which would turn
  // this one tag into two.
  ASSERT_TRUE(db().update_tags(a_, {"red, white"}).ok());
  EXPECT_EQ(links(a_), std::vector<std::string>{"red, white:1.00:0"});
  EXPECT_EQ(all_tags(), std::vector<std::string>{"red, white"});
}

TEST_F(DbTags, delete_tag_by_name_removes_links_of_both_sources_but_not_custom_tag) {
  ASSERT_TRUE(db().update_tags(a_, {"cat"}).ok());
  ai_tag(b_, "cat", 0.5f);
  ai_tag(b_, "sky", 0.5f);
  // A custom tag may share its name with an ordinary tag. Deleting the latter must leave this row
  // and its embedding alone.
  lib_.exec("INSERT INTO custom_tags(name, embedding) VALUES('cat', x'00')");
  ASSERT_TRUE(db().delete_tag_by_name("CAT").ok());
  EXPECT_TRUE(links(a_).empty());
  EXPECT_EQ(links(b_), std::vector<std::string>{"sky:0.50:1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM custom_tags WHERE name='cat'"), "1");
}

TEST_F(DbTags, clear_all_tags_keeps_colour_labels) {
  ASSERT_TRUE(db().update_tags(a_, {"cat"}).ok());
  lib_.exec("INSERT INTO custom_tags(name, embedding) VALUES('dog', x'00')");
  ASSERT_TRUE(db().toggle_color_tag({a_}, "red").ok());
  ASSERT_TRUE(db().clear_all_tags().ok());
  // Counts cannot be negative, so a sum of 0 proves that all three tables are empty.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM tags) + (SELECT COUNT(*) FROM file_tags) + "
                  "(SELECT COUNT(*) FROM custom_tags)"),
            "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM color_tags"), "1");
}

TEST_F(DbTags, toggle_color_adds_to_mixed_selection_then_removes_from_full_one) {
  ASSERT_TRUE(*db().toggle_color_tag({a_, b_}, "red"));
  ASSERT_TRUE(*db().toggle_color_tag({c_}, "blue"));
  // Two of the three photos have red, so the selection is mixed: the third gets the label too and
  // the result is true. Once all three have it, the next call removes it and returns false. The
  // blue label is left alone both times.
  auto added = db().toggle_color_tag({a_, b_, c_}, "red");
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_TRUE(*added);
  EXPECT_EQ(count("SELECT COUNT(*) FROM color_tags WHERE color='red'"), "3");
  auto removed = db().toggle_color_tag({a_, b_, c_}, "red");
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);
  EXPECT_EQ(count("SELECT group_concat(color) FROM color_tags"), "blue");
}

TEST_F(DbTags, toggle_color_compares_colour_exactly_and_repeated_id_always_adds) {
  ASSERT_TRUE(*db().toggle_color_tag({a_}, "red"));
  EXPECT_TRUE(*db().toggle_color_tag({a_}, "Red"));  // another label, not a removal
  // The photo already has red, but the list has two entries and just one label to match them, so
  // it does not count as fully labelled. The call reports an addition and adds no second row.
  EXPECT_TRUE(*db().toggle_color_tag({a_, a_}, "red"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM color_tags WHERE file_id=" + std::to_string(a_)), "2");
}

TEST_F(DbTags, toggle_color_with_empty_list_is_false) {
  // An empty selection is a success that returns false, the same value as a removal.
  auto result = db().toggle_color_tag({}, "red");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
}

TEST_F(DbTags, toggle_color_on_missing_photo_fails) {
  auto result = db().toggle_color_tag({9999}, "red");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "FOREIGN KEY constraint failed");
}

TEST_F(DbTags, clear_tags_from_files_counts_links_and_labels_of_listed_photos_only) {
  ASSERT_TRUE(db().update_tags(a_, {"cat"}).ok());
  ai_tag(a_, "sky", 0.5f);
  ASSERT_TRUE(db().toggle_color_tag({a_, b_}, "reject").ok());
  auto removed = db().clear_tags_from_files({a_});
  ASSERT_TRUE(removed.ok());
  // The cat link, the sky link and the reject label of the listed photo add up to 3. The other
  // photo's label is neither counted nor removed.
  EXPECT_EQ(*removed, 3u);
  EXPECT_TRUE(links(a_).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM color_tags WHERE file_id=" + std::to_string(b_)), "1");
  EXPECT_EQ(*db().clear_tags_from_files({}), 0u);
}

// The largest number of parameters one statement of this SQLite build accepts.
int variable_limit() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // A new limit of -1 changes nothing and makes SQLite return the current value.
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  sqlite3_close(db);
  return limit;
}

TEST_F(DbTags, id_lists_past_the_parameter_limit_are_written_whole_repeats_once) {
  ASSERT_TRUE(db().toggle_color_tag({a_}, "red").ok());
  // Limit + 1 copies of one id and then a second id: binding one parameter per entry in a single
  // statement would fail. The second photo comes last, so a list cut short at the limit would miss
  // it.
  std::vector<int64_t> many(static_cast<size_t>(variable_limit()) + 1, a_);
  many.push_back(b_);
  auto toggled = db().toggle_color_tag(many, "red");
  ASSERT_TRUE(toggled.ok()) << toggled.error();
  // The first photo is already red and the second is not, so the toggle must add.
  EXPECT_TRUE(*toggled);
  EXPECT_EQ(count("SELECT group_concat(file_id) FROM color_tags WHERE color='red' ORDER BY "
                  "file_id"),
            std::to_string(a_) + "," + std::to_string(b_));
  auto written = db().add_tags_to_files(many, {"x"});
  ASSERT_TRUE(written.ok()) << written.error();
  // The return value counts each entry of the list, repeats included, although just two links
  // exist afterwards.
  EXPECT_EQ(*written, many.size());
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_tags"), "2");
  auto cleared = db().clear_tags_from_files(many);
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // Here repeats do not count: two tag links and two colour labels are deleted, and a deleted row
  // cannot be deleted twice.
  EXPECT_EQ(*cleared, 4u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM color_tags"), "0");
}

// Every user edit is one transaction: a write that fails part-way (here a trigger refusing one
// row after others were written) leaves every table as it was before the call.
TEST_F(DbTags, an_edit_failing_part_way_leaves_everything_as_before) {
  ASSERT_TRUE(db().update_tags(a_, {"old", "keep"}).ok());
  ASSERT_TRUE(db().update_tags(b_, {"old"}).ok());
  ai_tag(a_, "sky", 0.5f);
  ai_tag(c_, "unknown", 1.0f);
  ASSERT_TRUE(db().toggle_color_tag({a_, b_}, "red").ok());
  ASSERT_TRUE(db().set_rating(a_, 3).ok());
  ASSERT_TRUE(db().add_custom_tag("beach", {0.5f}, 0.2).ok());
  // A non-zero value, so that a reset_ai_index that is not rolled back shows up in the snapshot.
  lib_.exec("UPDATE files SET ai_processed = 3");
  const std::string b = std::to_string(b_);
  const std::string c = std::to_string(c_);
  struct Case {
    std::string name;
    std::string refusal;  // the body of a BEFORE trigger
    std::function<Result<void>()> edit;
  };
  // Drops the value of a result and keeps its error, so edits returning a count or a flag fit the
  // same signature as those returning nothing.
  const auto drop = [](auto result) -> Result<void> {
    if (!result) return std::move(result).take_error();
    return {};
  };
  const std::vector<Case> cases = {
      {"update_tags",
       "INSERT ON file_tags WHEN NEW.tag_id = (SELECT id FROM tags WHERE name='boom')",
       [&] {
         // "boom" comes second, after "new" and the replacement of the old set. The trigger looks
         // the tag up when it fires, so it finds the row this same call has just created.
         return db().update_tags(a_, {"new", "boom"});
       }},
      {"add_tags_to_files", "INSERT ON file_tags WHEN NEW.file_id = " + c,
       [&] {
         return drop(db().add_tags_to_files({a_, b_, c_}, {"new"}));
       }},
      {"toggle_color_tag (adding)", "INSERT ON color_tags WHEN NEW.file_id = " + c,
       [&] {
         // The third photo lacks red, so the toggle takes the adding path and is refused there.
         // The removing case below lists the two photos that both have it.
         return drop(db().toggle_color_tag({a_, b_, c_}, "red"));
       }},
      {"toggle_color_tag (removing)", "DELETE ON color_tags WHEN OLD.file_id = " + b,
       [&] {
         return drop(db().toggle_color_tag({a_, b_}, "red"));
       }},
      {"clear_tags_from_files", "DELETE ON color_tags WHEN OLD.file_id = " + b,
       [&] {
         return drop(db().clear_tags_from_files({a_, b_}));
       }},
      {"set_ratings", "UPDATE OF rating ON files WHEN NEW.id = " + c,
       [&] {
         return db().set_ratings({a_, b_, c_}, 5);
       }},
      {"clear_all_tags", "DELETE ON custom_tags", [&] { return db().clear_all_tags(); }},
      {"reset_ai_index", "DELETE ON file_tags WHEN OLD.source = 1",
       [&] { return db().reset_ai_index(); }},
  };
  // Joining text with NULL gives NULL in SQLite, so each table needs at least one row for the
  // snapshot to say anything; the set-up above provides them. COALESCE serves the same end:
  // without it group_concat would skip photos that have no rating.
  const std::string snapshot_sql =
      "SELECT (SELECT group_concat(file_id || ':' || tag_id || ':' || source, ' ') FROM "
      "(SELECT * FROM file_tags ORDER BY file_id, tag_id)) || ' | ' || (SELECT "
      "group_concat(file_id || color, ' ') FROM color_tags) || ' | ' || (SELECT "
      "group_concat(COALESCE(rating, '-') || ':' || ai_processed, ' ') FROM files) || ' | ' || "
      "(SELECT group_concat(name, ' ') FROM custom_tags) || ' | ' || (SELECT group_concat(name, ' "
      "') "
      "FROM tags)";
  // Taken once for all cases, so anything a failed edit leaves behind also shows in the cases
  // after it.
  const std::string before = count(snapshot_sql);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // RAISE(ABORT) undoes the refused statement alone and leaves the surrounding transaction open.
    // Earlier statements of the edit vanish only if the edit itself rolls back.
    lib_.exec("CREATE TRIGGER refuse BEFORE " + test_case.refusal +
              " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Result<void> edited = test_case.edit();
    ASSERT_FALSE(edited.ok());
    EXPECT_EQ(edited.error(), "refused");
    EXPECT_EQ(count(snapshot_sql), before);
    // The next case creates a trigger of the same name, and its edit must meet no refusal but its
    // own.
    lib_.exec("DROP TRIGGER refuse");
  }
  // The library is still writable afterwards: no transaction was left open.
  ASSERT_TRUE(db().update_tags(a_, {"after"}).ok());
  EXPECT_EQ(links(a_), (std::vector<std::string>{"after:1.00:0", "sky:0.50:1"}));
}

}  // namespace
}  // namespace vorn
