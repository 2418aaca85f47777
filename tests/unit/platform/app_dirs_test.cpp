/*
 * Pins how the data, legacy and model folders are derived from path values. The two base folders
 * are passed in as optional strings rather than set in the process environment.
 */
#include "platform/app_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(AppDataDir, prefers_xdg_data_home_then_home_then_the_working_directory) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path expected;
  };
  // An unset, empty or relative value counts as missing: "relative/data" with home "/home/u" falls
  // through to /home/u/.local/share, and when home is no use either the result is ".".
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/com.vorn.desktop"},
      {"/x/data/", "/home/u", "/x/data/com.vorn.desktop"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.vorn.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.vorn.desktop"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.vorn.desktop"},
      {std::nullopt, std::nullopt, "."},
      {std::nullopt, "", "."},
      {"relative/data", "relative/home", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
    EXPECT_EQ(app_data_dir({c.xdg, c.home}), c.expected);
  }
}

TEST(LegacyDataDir, sits_beside_the_data_folder_and_is_absent_without_a_parent) {
  EXPECT_EQ(legacy_data_dir("/home/u/.local/share/com.vorn.desktop"),
            fs::path("/home/u/.local/share/com.lumafold.demo"));
  // A bare "." has no parent to look in, and a folder already bearing the legacy name would name
  // itself, so neither gives a path.
  EXPECT_EQ(legacy_data_dir("."), std::nullopt);
  EXPECT_EQ(legacy_data_dir("/srv/com.lumafold.demo"), std::nullopt);
}

TEST(AppModelDir, is_the_data_folders_models) {
  EXPECT_EQ(app_model_dir("/home/u/.local/share/com.vorn.desktop"),
            fs::path("/home/u/.local/share/com.vorn.desktop/models"));
  EXPECT_EQ(app_model_dir("."), fs::path("./models"));
}

}  // namespace
}  // namespace vorn
