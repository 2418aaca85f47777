#include "library/duplicates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "library/thumbnail_cache.h"
#include "log_capture.h"
#include "test_library.h"
#include "utils/path_key.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(DupScope, takes_photos_of_the_root_folder_inside_the_path_at_a_folder_boundary) {
  const DupScope windows{3, "D:\\Pics\\2020"};
  const DupScope trailing{3, "/pics/2020/"};
  const struct {
    DupScope scope;
    int64_t folder_id;
    std::string path;
    bool taken;
  } cases[] = {
      {windows, 3, "D:\\Pics\\2020\\a.jpg", true},
      {windows, 3, "D:\\Pics\\2020\\sub\\b.jpg", true},
      {windows, 3, "D:\\Pics\\2020/c.jpg", true},  // either separator closes the scope path
      {windows, 3, "D:\\Pics\\2020-old\\d.jpg", false},
      {windows, 3, "D:\\Pics\\2020", false},         // the folder itself is no photo inside it
      {windows, 4, "D:\\Pics\\2020\\a.jpg", false},  // another root folder
      {windows, 3, "d:\\pics\\2020\\a.jpg", false},  // case-sensitive
      {trailing, 3, "/pics/2020/e.jpg", true},
      {trailing, 3, "/pics/2020-old/e.jpg", false},
  };
  for (const auto& c : cases) {
    FileRecord photo;
    photo.folder_id = c.folder_id;
    photo.path = c.path;
    EXPECT_EQ(in_dup_scope(photo, c.scope), c.taken) << c.scope.path << " | " << c.path;
  }
}

class Duplicates : public ::testing::Test {
 protected:
  Duplicates() {
    picture_a_ =
        test::convert_to(files_ / "a.png", {"-size", "40x30", "gradient:red-blue", "-depth", "8"});
    picture_b_ = test::convert_to(files_ / "b.png",
                                  {"-size", "40x30", "gradient:green-white", "-depth", "8"});
  }
  ~Duplicates() override {
    fs::remove_all(files_);
    fs::remove_all(data_);
  }

  // Copies `content` to `relative` under the test's folder and gives it a photo row in the
  // root folder `root` (created when new); returns the photo id.
  int64_t add(const std::string& relative, const fs::path& content, const std::string& root = "lib",
              int64_t mtime = 100) {
    const fs::path file = files_ / relative;
    fs::create_directories(file.parent_path());
    fs::copy_file(content, file, fs::copy_options::overwrite_existing);
    auto folder = db().insert_folder((files_ / root).string());
    EXPECT_TRUE(folder.ok());
    auto id = db().upsert_file(*folder, normalize_path(file.string()), file.string(),
                               file.filename().string(), 1, mtime);
    EXPECT_TRUE(id.ok());
    return *id;
  }
  int64_t root_id(const std::string& root) { return *db().insert_folder((files_ / root).string()); }

  // Each group as its photo ids.
  std::vector<std::vector<int64_t>> groups(const std::optional<DupScope>& scope = std::nullopt) {
    auto found = duplicates_worker(data_, scope, db());
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    std::vector<std::vector<int64_t>> ids;
    if (!found.ok()) return ids;
    for (const auto& group : *found) {
      ids.emplace_back();
      for (const FileRecord& photo : group) ids.back().push_back(photo.id);
    }
    return ids;
  }

  Database& db() { return library_.db(); }

  test::TempLibrary library_;
  fs::path files_ = test::unique_temp_dir("dup-files");
  fs::path data_ = test::unique_temp_dir("dup-data");
  fs::path picture_a_;
  fs::path picture_b_;
};

TEST_F(Duplicates, groups_identical_pictures_in_ascending_id_and_leaves_out_the_rest) {
  const int64_t first = add("lib/x/one.png", picture_a_);
  add("lib/y/other.png", picture_b_);
  const int64_t second = add("lib/y/two.png", picture_a_);
  const int64_t third = add("lib/z/three.png", picture_a_);
  add("lib/z/three.heic", picture_a_);  // no decoder: no thumbnail, so in no group
  test::LogCapture log;

  EXPECT_EQ(groups(), (std::vector<std::vector<int64_t>>{{first, second, third}}));
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("vorn: find_duplicates: 1 duplicate groups"),
                                       HasSubstr("WARN] vorn: find_duplicates: 1 of 5 photos "
                                                 "could not be checked")));
  // The thumbnails made on the way stay for the grid's requests.
  EXPECT_EQ(std::distance(fs::directory_iterator(thumbnail_dir(data_)), fs::directory_iterator()),
            4);
}

TEST_F(Duplicates, finding_none_while_photos_could_not_be_checked_is_no_all_clear) {
  const struct {
    const char* name;
    std::vector<std::string> readable;
    std::vector<std::string> unreadable;  // their files vanished: no thumbnail can be made
    std::string answer;                   // empty: no duplicates, and that is the whole truth
  } cases[] = {
      {"none readable", {}, {"x/1.png", "x/2.png"}, unchecked_answer(2, 2)},
      {"one of three", {"y/1.png", "y/2.png"}, {"y/3.png"}, unchecked_answer(1, 3)},
      {"all readable", {"z/1.png", "z/2.png"}, {}, ""},
  };
  const fs::path pictures[] = {picture_a_, picture_b_};
  for (const auto& c : cases) {
    library_.exec("DELETE FROM files");
    std::size_t n = 0;
    // Each photo beneath its own library folder: the first part of its path.
    const auto root = [](const std::string& name) { return name.substr(0, name.find('/')); };
    for (const std::string& name : c.readable) add(name, pictures[n++ % 2], root(name));
    for (const std::string& name : c.unreadable) {
      add(name, picture_a_, root(name));
      fs::remove(files_ / name);
    }
    auto found = duplicates_worker(data_, std::nullopt, db());
    if (c.answer.empty()) {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
      EXPECT_TRUE(found->empty()) << c.name;
    } else {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_EQ(found.error(), c.answer) << c.name;
    }
  }
  EXPECT_EQ(unchecked_answer(1, 3),
            "no duplicates among the 2 photos checked, but 1 of 3 photos could not be checked "
            "(no thumbnail could be made or read)");
}

TEST_F(Duplicates, orders_groups_by_the_first_photo_path_byte_wise) {
  const int64_t b1 = add("lib/B/1.png", picture_a_);
  const int64_t b2 = add("lib/B/2.png", picture_a_);
  const int64_t a1 = add("lib/A/1.png", picture_b_);
  const int64_t a2 = add("lib/A/2.png", picture_b_);
  const int64_t lower = add("lib/a/1.png", picture_b_);

  EXPECT_EQ(groups(), (std::vector<std::vector<int64_t>>{{a1, a2, lower}, {b1, b2}}));
}

TEST_F(Duplicates, hashes_the_thumbnail_cached_under_the_stored_mtime_as_it_is) {
  // Two different pictures whose cached thumbnails (named from the stored mtime) are the
  // same bytes: the cache decides, the photo files are not compared.
  const int64_t first = add("lib/1.png", picture_a_, "lib", 500);
  const int64_t second = add("lib/2.png", picture_b_, "lib", 600);
  add("lib/3.png", picture_a_, "lib", 700);
  const fs::path folder = thumbnail_dir(data_);
  fs::create_directories(folder);
  for (const auto& [name, mtime] : {std::pair{"1.png", 500}, std::pair{"2.png", 600}}) {
    test::write_bytes(thumbnail_key(folder, (files_ / "lib" / name).string(), mtime),
                      {'s', 'a', 'm', 'e'});
  }

  EXPECT_EQ(groups(), (std::vector<std::vector<int64_t>>{{first, second}}));
}

// The thumbnails it makes land in the cache the page may load: a folder of the library swapped
// for a link after the scan leads nowhere outside it.
TEST_F(Duplicates, reads_no_photo_through_a_folder_swapped_for_a_link) {
  const int64_t kept = add("lib/1.png", picture_a_);
  add("lib/sub/2.png", picture_a_);
  add("lib/sub/3.png", picture_a_);
  fs::create_directories(files_ / "outside");
  fs::rename(files_ / "lib" / "sub", files_ / "outside" / "sub");
  fs::create_directory_symlink(files_ / "outside" / "sub", files_ / "lib" / "sub");

  // The two behind the link are never read, so they count as not checked.
  auto found = duplicates_worker(data_, std::nullopt, db());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), unchecked_answer(2, 3));
  EXPECT_EQ(std::distance(fs::directory_iterator(thumbnail_dir(data_)), fs::directory_iterator()),
            1);
  // A real copy inside is found as before.
  const int64_t copy = add("lib/2.png", picture_a_);
  EXPECT_EQ(groups(), (std::vector<std::vector<int64_t>>{{kept, copy}}));
}

TEST_F(Duplicates, scope_keeps_only_its_root_folder_and_subfolders) {
  const int64_t inside = add("lib/2020/x.png", picture_a_);
  const int64_t below = add("lib/2020/sub/y.png", picture_a_);
  add("lib/2020-old/z.png", picture_a_);
  add("lib/2020/w.png", picture_a_, "lib/2020");  // same path, other root folder
  const DupScope scope{root_id("lib"), (files_ / "lib" / "2020").string()};

  EXPECT_EQ(groups(scope), (std::vector<std::vector<int64_t>>{{inside, below}}));
  EXPECT_EQ(groups(DupScope{root_id("lib"), (files_ / "nowhere").string()}),
            (std::vector<std::vector<int64_t>>{}));
}

TEST_F(Duplicates, files_that_give_no_thumbnail_never_group_and_odd_valid_ones_do) {
  const fs::path jpeg = test::convert_to(files_ / "w.jpg", {"-size", "32x24", "xc:orange"});
  std::vector<uint8_t> huge = test::read_bytes(picture_a_);
  test::patch_png_size(huge, 100000, 100000);
  test::write_bytes(files_ / "huge.png", huge);
  test::write_bytes(files_ / "empty.png", {});
  const struct {
    const char* name;
    fs::path content;
  } bad[] = {
      {"cut.jpg", test::truncated_copy(jpeg, files_ / "cut.jpg", fs::file_size(jpeg) / 2)},
      {"empty.png", files_ / "empty.png"},
      {"huge.png", files_ / "huge.png"},
      {"wrong.jpg", picture_a_},  // PNG bytes under a JPEG name
  };
  for (const auto& c : bad) {
    add(std::string("bad/") + c.name + "/1/" + c.name, c.content);
    add(std::string("bad/") + c.name + "/2/" + c.name, c.content);
  }
  const fs::path cmyk =
      test::convert_to(files_ / "cmyk.jpg", {"-size", "8x8", "xc:green", "-colorspace", "CMYK"});
  const fs::path anim =
      test::convert_to(files_ / "anim.gif", {"-size", "8x8", "xc:red", "xc:blue", "-loop", "0"});
  const int64_t anim1 = add("odd/anim/1.gif", anim, "odd");
  const int64_t anim2 = add("odd/anim/2.gif", anim, "odd");
  const int64_t cmyk1 = add("odd/cmyk/1.jpg", cmyk, "odd");
  const int64_t cmyk2 = add("odd/cmyk/2.jpg", cmyk, "odd");

  EXPECT_EQ(groups(), (std::vector<std::vector<int64_t>>{{anim1, anim2}, {cmyk1, cmyk2}}));
}

}  // namespace
}  // namespace vorn
