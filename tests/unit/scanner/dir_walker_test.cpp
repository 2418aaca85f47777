// The disk walker on a real temporary tree.
#include "scanner/dir_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class DirWalkerTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }

  // Writes `path` with its folders.
  static void write_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "x";
  }

  fs::path root_ = test::unique_temp_dir("walk");
};

TEST_F(DirWalkerTest, disk_walk_lists_each_directory_in_byte_order_of_names) {
  // Made out of order, so that creation order cannot pass for name order.
  for (const char* file : {"sub/z.jpg", "b.jpg", "sub/a.jpg", "a b/x.jpg", "C.jpg", "a.jpg"}) {
    write_file(root_ / file);
  }
  std::vector<std::string> walked;
  DiskWalker().walk(root_, {.on_entry =
                                [&](const WalkEntry& entry) {
                                  walked.push_back(
                                      fs::path(entry.path).lexically_relative(root_).string());
                                  return WalkAction::kContinue;
                                },
                            .on_error = [](std::string_view path, const std::string& error) {
                              ADD_FAILURE() << path << ": " << error;
                            }});
  // A directory comes right before its contents.
  EXPECT_THAT(walked, ElementsAre(".", "C.jpg", "a b", "a b/x.jpg", "a.jpg", "b.jpg", "sub",
                                  "sub/a.jpg", "sub/z.jpg"));
}

}  // namespace
}  // namespace vorn
