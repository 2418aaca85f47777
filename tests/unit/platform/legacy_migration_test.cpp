/*
 * Drives the move from an old data folder to the current one on real files. The fixture puts both
 * folders side by side under one temporary root, because the migration is given just the new
 * folder and finds the old one beside it. Each test prepares the folders, runs the migration and
 * judges it by what is on disk. Where no library is copied, the cache must stay behind too.
 */
#include "platform/legacy_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/database.h"
#include "file_fixtures.h"
#include "platform/app_dirs.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::unique_temp_dir;

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = unique_temp_dir("migrate");
    old_dir_ = root_ / kLegacyAppIdentifier;
    data_dir_ = root_ / kAppIdentifier;
  }
  void TearDown() override { fs::remove_all(root_); }

  // An old library whose last write is still in its write-ahead log while `old_db` is open.
  std::shared_ptr<Database> make_old_library() {
    auto db = Database::open(old_dir_ / "db.sqlite");
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE((*db)->set_setting("language", "zh-CN").ok());
    test::write_text_file(old_dir_ / "cache" / "thumbnails" / "ab" / "t.jpg", "thumb");
    test::write_text_file(old_dir_ / "cache" / "note.txt", "note");
    return std::move(db).value();
  }

  fs::path root_, old_dir_, data_dir_;
};

TEST_F(MigrationTest, copies_library_with_its_log_and_the_cache_into_an_empty_data_folder) {
  // Held open until the test ends: SQLite normally folds the log into the main file and deletes it
  // when the last connection closes, and the case would no longer cover a pending log.
  auto old_db = make_old_library();
  ASSERT_TRUE(fs::exists(old_dir_ / "db.sqlite-wal"));
  migrate_legacy_data_dir(data_dir_);

  EXPECT_EQ(
      test::raw_value(data_dir_ / "db.sqlite", "SELECT value FROM settings WHERE key = 'language'"),
      "zh-CN");
  EXPECT_EQ(test::read_text_file(data_dir_ / "cache" / "thumbnails" / "ab" / "t.jpg"), "thumb");
  EXPECT_EQ(test::read_text_file(data_dir_ / "cache" / "note.txt"), "note");
  EXPECT_FALSE(fs::exists(data_dir_ / "db.sqlite.partial"));
  // The old folder stays as it was.
  EXPECT_TRUE(fs::exists(old_dir_ / "db.sqlite-wal"));
}

TEST_F(MigrationTest, copies_nothing_when_the_data_folder_has_a_library) {
  auto old_db = make_old_library();
  // The content isn't a database, so the file's mere presence is enough to stop the migration.
  test::write_text_file(data_dir_ / "db.sqlite", "current");
  migrate_legacy_data_dir(data_dir_);
  EXPECT_EQ(test::read_text_file(data_dir_ / "db.sqlite"), "current");
  EXPECT_FALSE(fs::exists(data_dir_ / "cache"));
}

TEST_F(MigrationTest, never_copies_through_a_link_at_the_library_path) {
  auto old_db = make_old_library();
  fs::create_directories(data_dir_);
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_text_file(elsewhere / "real.sqlite", "the user's own library");
  const struct {
    const char* name;
    fs::path target;
  } cases[] = {
      {"dangling", root_ / "unplugged-drive" / "db.sqlite"},
      {"to a file", elsewhere / "real.sqlite"},
  };
  for (const auto& c : cases) {
    // Clears the link of the previous round, since create_symlink fails on a taken name; remove
    // acts on the link and not on its target.
    fs::remove(data_dir_ / "db.sqlite");
    fs::create_symlink(c.target, data_dir_ / "db.sqlite");
    migrate_legacy_data_dir(data_dir_);
    // Looks at the link itself; fs::exists would follow it and report the dangling one as absent.
    EXPECT_TRUE(fs::is_symlink(data_dir_ / "db.sqlite")) << c.name;
    EXPECT_EQ(fs::read_symlink(data_dir_ / "db.sqlite"), c.target) << c.name;
    EXPECT_FALSE(fs::exists(data_dir_ / "cache")) << c.name;
  }
  EXPECT_FALSE(fs::exists(root_ / "unplugged-drive"));
  EXPECT_EQ(test::read_text_file(elsewhere / "real.sqlite"), "the user's own library");
}

TEST_F(MigrationTest, failed_copy_leaves_no_library_so_the_next_start_retries) {
  test::write_text_file(old_dir_ / "db.sqlite", std::string(4096, 'x'));  // not a database
  test::write_text_file(old_dir_ / "cache" / "note.txt", "note");
  migrate_legacy_data_dir(data_dir_);
  // A library left here would make the next run take it for a current one and skip the copy.
  EXPECT_FALSE(fs::exists(data_dir_ / "db.sqlite"));
  EXPECT_FALSE(fs::exists(data_dir_ / "db.sqlite.partial"));
  EXPECT_FALSE(fs::exists(data_dir_ / "cache"));

  // A later start with a readable old library copies it.
  fs::remove(old_dir_ / "db.sqlite");
  auto old_db = make_old_library();
  migrate_legacy_data_dir(data_dir_);
  EXPECT_EQ(
      test::raw_value(data_dir_ / "db.sqlite", "SELECT value FROM settings WHERE key = 'language'"),
      "zh-CN");
}

}  // namespace
}  // namespace vorn
