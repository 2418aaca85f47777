/*
 * Runs the recursive copy on real trees under a temporary root: a merge into an existing
 * destination, a source holding a link to a folder, and a source that doesn't exist.
 */
#include "platform/dir_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_fixtures.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::unique_temp_dir;

TEST(CopyDirRecursive, copies_a_tree_and_never_walks_into_a_linked_folder) {
  const fs::path root = unique_temp_dir("copytree");
  test::write_text_file(root / "src" / "a" / "b" / "deep.txt", "deep");
  test::write_text_file(root / "src" / "top.txt", "top");
  test::write_text_file(root / "outside" / "secret.txt", "secret");
  fs::create_symlink(root / "outside" / "secret.txt", root / "src" / "file-link");
  // An older file already at the destination must be overwritten, not kept or reported as an
  // error.
  test::write_text_file(root / "dst" / "top.txt", "old");

  ASSERT_TRUE(copy_dir_recursive(root / "src", root / "dst").ok());
  EXPECT_EQ(test::read_text_file(root / "dst" / "a" / "b" / "deep.txt"), "deep");
  EXPECT_EQ(test::read_text_file(root / "dst" / "top.txt"), "top");
  // The file link is followed, so the destination gets a file with the content and no longer
  // depends on the link's target.
  EXPECT_FALSE(fs::is_symlink(root / "dst" / "file-link"));
  EXPECT_EQ(test::read_text_file(root / "dst" / "file-link"), "secret");

  // A link to a folder is copied as a file, which fails: the copy stops with that error.
  fs::create_directories(root / "src2");
  fs::create_directory_symlink(root / "outside", root / "src2" / "dir-link");
  EXPECT_FALSE(copy_dir_recursive(root / "src2", root / "dst2").ok());
  EXPECT_FALSE(fs::exists(root / "dst2" / "dir-link"));

  EXPECT_FALSE(copy_dir_recursive(root / "missing", root / "dst3").ok());
  fs::remove_all(root);
}

}  // namespace
}  // namespace vorn
