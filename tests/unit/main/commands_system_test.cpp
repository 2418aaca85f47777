// The desktop commands answer what the platform step did. A fake xdg-open first on PATH and an
// unreachable session bus stand in for a desktop without a file manager service; the
// wallpaper runs against settings chosen through GLib's environment variables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "background_schema.h"
#include "command_fixture.h"
#include "platform/file_uri.h"
#include "scoped_env.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CommandTest;
using test::ScopedEnv;

class SystemCommands : public CommandTest {
 protected:
  // An xdg-open that writes its arguments to opened_with() and exits with `status`.
  void install_xdg_open(int status) {
    const fs::path bin = make_dir("bin");
    const fs::path script = bin / "xdg-open";
    test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "args").string() +
                                 "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    path_.reset();
    path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
  std::string opened_with() { return test::read_file(files_ / "bin" / "args"); }

  // An image the wallpaper check accepts.
  std::string make_image() {
    const fs::path image = make_dir("pictures") / "sunset.png";
    test::write_file(image, test::kPngHead);
    return image.string();
  }

  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus"};
  std::optional<ScopedEnv> path_;
};

TEST_F(SystemCommands, reveal_says_in_plain_words_that_no_file_manager_opened) {
  const fs::path photos = make_dir("my photos");
  const std::string photo = (photos / "a.jpg").string();
  test::write_file(photo, "x");
  const std::string refused =
      "error: no file manager could be opened to show the file in its folder";

  // How xdg-open fails -> what the person reads; the opener's own words only reach the log.
  for (const int status : {3, 4}) {
    SCOPED_TRACE(status);
    install_xdg_open(status);
    EXPECT_EQ(answer("reveal_in_folder", {{"path", photo}}), refused);
  }
  // Only the test's folder on PATH, so no xdg-open of the machine stands in.
  fs::remove(files_ / "bin" / "xdg-open");
  path_.reset();
  path_.emplace("PATH", (files_ / "bin").string());
  EXPECT_EQ(answer("reveal_in_folder", {{"path", photo}}), refused) << "without xdg-open";

  install_xdg_open(0);
  EXPECT_EQ(answer("reveal_in_folder", {{"path", photo}}), "null");
  EXPECT_EQ(opened_with(), file_uri(photos.string()) + "\n");
}

// GLib chooses its settings backend and schemas once per process, so each desktop below is
// set up in a child process of its own, which prints the command's answer.
class WallpaperCommand : public SystemCommands {
 protected:
  WallpaperCommand() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  void print_answer_and_exit(const std::string& answered, const std::string& extra = "") {
    std::fprintf(stderr, "answer: %s%s\n", answered.c_str(), extra.c_str());
    std::fflush(stderr);
    fs::remove_all(files_);
    std::_Exit(0);
  }
};

TEST_F(WallpaperCommand, answers_null_once_the_background_setting_is_stored) {
  EXPECT_EXIT(
      {
        const fs::path schemas = make_dir("schemas");
        test::compile_background_schema(schemas);
        const fs::path config = make_dir("config");
        ::setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const std::string image = make_image();
        const std::string answered = answer("set_wallpaper", {{"path", image}});
        const std::string stored = test::read_file(config / "glib-2.0" / "settings" / "keyfile");
        print_answer_and_exit(
            answered, stored.find("picture-uri='" + file_uri(image) + "'") != std::string::npos
                          ? ", stored"
                          : ", not stored: " + stored);
      },
      ::testing::ExitedWithCode(0), "answer: null, stored");
}

TEST_F(WallpaperCommand, answers_why_when_no_wallpaper_service_takes_it) {
  EXPECT_EXIT(
      {
        // Settings that last only as long as the process count as none.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        print_answer_and_exit(answer("set_wallpaper", {{"path", make_image()}}));
      },
      ::testing::ExitedWithCode(0),
      "answer: error: no wallpaper service: the GNOME background settings are not installed "
      "and the desktop portal failed: ");
  const fs::path text = make_dir("notes") / "notes.jpg";
  test::write_file(text, "not pixels");
  EXPECT_EQ(answer("set_wallpaper", {{"path", text.string()}}),
            "error: not an image: " + text.string());
}

}  // namespace
}  // namespace vorn
