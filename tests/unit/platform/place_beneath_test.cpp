#include "platform/place_beneath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "file_fixtures.h"
#include "swapped_folder.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(PlaceBeneathInAny, tries_every_folder_holding_the_path_and_stops_at_a_gone_one) {
  const fs::path root = test::unique_temp_dir("beneath-any");
  const test::SwappedFolder folders(root);
  test::write_file(folders.library / "a.jpg", "a");
  test::write_file(folders.stand_in("b.jpg"), "outside");
  folders.swap();
  // A library folder of its own below "lib" may itself be a link the user chose.
  const std::string lib = folders.library.string();
  const std::string sub = (folders.library / "sub").string();
  const std::string linked = make_error_code(BeneathRefusal::kLinkedFolder).message();
  const std::string outside = make_error_code(BeneathRefusal::kOutside).message();
  const std::string nul = make_error_code(BeneathRefusal::kNulByte).message();
  const std::string gone = std::make_error_code(std::errc::no_such_file_or_directory).message();
  const struct {
    std::vector<std::string> folders;
    std::string path;
    std::string expected;  // the file read through the place, or the refusal
  } cases[] = {
      {{lib}, lib + "/a.jpg", "a"},
      {{lib}, lib + "/sub/b.jpg", linked},
      {{lib, sub}, lib + "/sub/b.jpg", "outside"},
      {{sub, lib}, lib + "/a.jpg", "a"},
      {{}, lib + "/a.jpg", outside},
      {{lib}, (root / "outside" / "b.jpg").string(), outside},
      {{lib}, lib + "/../outside/b.jpg", outside},
      {{lib}, lib + "/a.jpg" + std::string("\0.x", 3), nul},
      // Gone beneath the first folder: the photo is gone whichever folder holds it.
      {{lib, lib + "/gone"}, lib + "/gone/c.jpg", gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [place, error] = PlaceBeneath::open_in_any(c.folders, c.path);
    EXPECT_EQ(error ? error.message() : test::read_file(place.path_through_folder()), c.expected);
  }
  EXPECT_TRUE(names_nothing(std::make_error_code(std::errc::not_a_directory)));
  EXPECT_FALSE(names_nothing(BeneathRefusal::kLinkedFolder));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vorn
