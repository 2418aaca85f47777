// Every reader of a path that a user, a page or the library names: a FIFO (whose open would
// wait for a writer for ever), a device and a folder are refused at once with a clear error.
#include "utils/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/exif_lens.h"
#include "platform/export_copy.h"
#include "platform/file_ops.h"
#include "platform/wallpaper.h"
#include "test_library.h"
#include "utils/sha256.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class UserPathReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    std::ofstream(file_, std::ios::binary) << "plain bytes";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_ = test::unique_temp_dir("user-paths");
  fs::path fifo_ = dir_ / "pipe.jpg";
  fs::path file_ = dir_ / "file.jpg";
};

TEST_F(UserPathReaders, refuse_fifos_devices_and_folders_without_waiting) {
  const Result<ExportFolder> dest = ExportFolder::open((dir_ / "").string());
  ASSERT_TRUE(dest) << dest.error();
  // Each reader's answer for a path, written as "ok" or its error.
  const std::vector<std::pair<std::string, std::function<std::string(const fs::path&)>>> readers = {
      {"open",
       [](const fs::path& path) {
         Result<RegularFile> file = RegularFile::open(path);
         return file ? std::string("ok") : file.error();
       }},
      {"hash",
       [](const fs::path& path) {
         Result<std::string> digest = file_sha256_hex(path);
         return digest ? std::string("ok") : digest.error();
       }},
      {"export",
       [&](const fs::path& path) {
         Result<ExportedCopy> copy = dest->copy_in(path, "copy.jpg", *system_file_ops());
         return copy ? std::string("ok") : copy.error();
       }},
      {"wallpaper",
       [](const fs::path& path) {
         Result<void> checked = check_wallpaper_image(path);
         // Plain bytes are no image: read, so not refused for their kind.
         return checked || checked.error().starts_with("not an image") ? std::string("ok")
                                                                       : checked.error();
       }},
  };
  struct Case {
    fs::path path;
    std::string refusal;  // empty: read
  };
  const std::vector<Case> cases = {
      {file_, ""},
      {fifo_, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_, "not a regular file"},
      {file_.string() + std::string("\0x", 2), "the path holds a NUL byte"},
  };
  for (const auto& [reader, read] : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(reader + " " + c.path.string());
      const std::string answer = read(c.path);
      if (c.refusal.empty()) {
        EXPECT_EQ(answer, "ok");
      } else {
        EXPECT_TRUE(answer.ends_with(c.refusal)) << answer;
      }
    }
  }
  // The lens reader never fails; it has no lens data from any of them, and returns.
  for (const Case& c : cases) EXPECT_FALSE(read_exif_lens(c.path).lens) << c.path;
  EXPECT_EQ(fs::directory_entry(dir_ / "copy.jpg").exists(), true);  // the plain file's copy
}

}  // namespace
}  // namespace vorn
