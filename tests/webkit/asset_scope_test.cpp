/*
 * Checks the path from a page's asset request to an open file in three stages: decoding the
 * request text, comparing the path with the allowed roots, and opening the file. The first two run
 * on plain strings and paths; the last needs real files and links, so its fixture builds a small
 * directory tree for each test and removes it afterwards.
 */
#include "shell/common/asset_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The request's first slash is only the URL's; what follows it must decode to an absolute path. So
// "/%2Fhome..." and "//home..." both give "/home...", while "/relative%2Fx.jpg" leaves
// "relative/x.jpg" and is refused. An escape with non-hex digits (%zz) or cut short (%2) refuses
// the whole request.
TEST(AssetScopeTest, decodes_request_paths_and_refuses_malformed_ones) {
  struct Case {
    const char* request;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/%2Fhome%2Fuser%2Fa%20b.jpg", fs::path("/home/user/a b.jpg")},
      {"//home/user/x.jpg", fs::path("/home/user/x.jpg")},
      {"/%2Fphotos%2F%E4%BD%A0.png", fs::path("/photos/\xe4\xbd\xa0.png")},
      {"/relative%2Fx.jpg", std::nullopt},
      {"/%2Fphotos%2Fa%00.jpg", std::nullopt},  // would cut the path short at the system call
      {"/%2Fphotos%2Fa%zz.jpg", std::nullopt},
      {"/%2Fphotos%2Fa%2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_asset_request_path(c.request), c.expected) << c.request;
  }
}

TEST(AssetScopeTest, compares_whole_path_components) {
  const std::vector<fs::path> roots = {"/photos", "/data/cache/thumbnails"};
  EXPECT_TRUE(is_inside_scope("/photos/a.jpg", roots));
  EXPECT_TRUE(is_inside_scope("/photos/2024/b.jpg", roots));
  EXPECT_TRUE(is_inside_scope("/data/cache/thumbnails/x.jpg", roots));
  // Shares the text "/photos" with a root but not the component, so a plain prefix comparison
  // would wrongly admit it.
  EXPECT_FALSE(is_inside_scope("/photos-old/a.jpg", roots));
  EXPECT_FALSE(is_inside_scope("/photo", roots));
  EXPECT_FALSE(is_inside_scope("/data/cache/a.jpg", roots));
  // With no roots, nothing is in scope.
  EXPECT_FALSE(is_inside_scope("/etc/passwd", {}));
}

class OpenScopedAssetTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vorn-asset-scope-" + std::to_string(::getpid()));
    // Leftovers of an earlier run with the same process id would make create_symlink fail.
    fs::remove_all(base_);
    fs::create_directories(base_ / "lib" / "sub");
    fs::create_directories(base_ / "lib-old");
    fs::create_directories(base_ / "outside");
    write(base_ / "lib" / "sub" / "in.jpg");
    write(base_ / "lib-old" / "sibling.jpg");
    write(base_ / "outside" / "secret.jpg");
    fs::create_symlink(base_ / "outside" / "secret.jpg", base_ / "lib" / "link-out.jpg");
    fs::create_symlink(base_ / "lib" / "sub" / "in.jpg", base_ / "outside" / "link-in.jpg");
    // The second root is never created, so every test here also shows that a missing root leaves
    // the existing one usable.
    roots_ = canonical_scope_roots({base_ / "lib", base_ / "missing-root"});
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& file) { std::ofstream(file) << "pixels"; }

  // Joining keeps ".." components as they are, so they reach open_scoped_asset unresolved. Pass
  // relative paths only: an absolute one would replace base_.
  std::variant<ScopedAssetFile, AssetRefusal> open(const fs::path& relative) {
    return open_scoped_asset(base_ / relative, roots_);
  }

  fs::path base_;
  std::vector<fs::path> roots_;
};

TEST_F(OpenScopedAssetTest, opens_a_regular_file_inside_a_root) {
  auto opened = open("lib/sub/in.jpg");
  ASSERT_TRUE(std::holds_alternative<ScopedAssetFile>(opened));
  const auto& file = std::get<ScopedAssetFile>(opened);
  EXPECT_GE(file.fd.get(), 0);
  // "pixels" is six bytes.
  EXPECT_EQ(file.size, 6u);
  EXPECT_EQ(file.path, fs::canonical(base_ / "lib" / "sub" / "in.jpg"));
  // A link from outside into the scope names a file of the scope.
  EXPECT_TRUE(std::holds_alternative<ScopedAssetFile>(open("outside/link-in.jpg")));
}

TEST_F(OpenScopedAssetTest, refuses_every_way_out_of_the_scope) {
  // A missing file outside is forbidden rather than not found, so the answer doesn't tell whether
  // an outside file exists. The last path passes through a folder that doesn't exist, yet its ".."
  // steps still lead outside and it gets the same refusal.
  for (const char* escape :
       {"outside/secret.jpg", "lib/../outside/secret.jpg", "lib/sub/../../outside/secret.jpg",
        "lib/link-out.jpg", "lib-old/sibling.jpg", "outside/missing.jpg",
        "lib/missing/../../outside/secret.jpg"}) {
    const auto opened = open(escape);
    ASSERT_TRUE(std::holds_alternative<AssetRefusal>(opened)) << escape;
    EXPECT_EQ(std::get<AssetRefusal>(opened), AssetRefusal::kForbidden) << escape;
  }
}

TEST_F(OpenScopedAssetTest, reports_missing_files_and_folders_inside_as_not_found) {
  // The second path is an existing folder: only regular files are served, so it is answered like a
  // missing one.
  for (const char* missing : {"lib/sub/missing.jpg", "lib/sub"}) {
    const auto opened = open(missing);
    ASSERT_TRUE(std::holds_alternative<AssetRefusal>(opened)) << missing;
    EXPECT_EQ(std::get<AssetRefusal>(opened), AssetRefusal::kNotFound) << missing;
  }
}

}  // namespace
}  // namespace vorn
