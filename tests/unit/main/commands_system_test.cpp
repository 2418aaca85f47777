// The desktop commands answer what the platform step did. A fake xdg-open first on PATH and an
// unreachable session bus stand in for a desktop without a file manager service; the
// wallpaper runs against settings chosen through GLib's environment variables; the relaunch
// replaces a child process with a fresh start of this test binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "background_schema.h"
#include "command_fixture.h"
#include "platform/file_uri.h"
#include "scoped_env.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CommandTest;
using test::ScopedEnv;

// Names the library folder a process replaced by restart_app leaves behind. Started with it
// set, this test binary says "relaunched" with the size of the library's -wal it finds there,
// removes the folder and ends before any test runs.
constexpr char kRelaunchLeftover[] = "VORN_TEST_RELAUNCH_LEFTOVER";
[[maybe_unused]] const bool relaunch_checked = [] {
  const char* leftover = std::getenv(kRelaunchLeftover);
  if (leftover == nullptr) return false;
  std::error_code ignored;
  const std::uintmax_t wal = fs::file_size(fs::path(leftover) / "db.sqlite-wal", ignored);
  std::fprintf(stderr, "relaunched with a -wal of %ju bytes\n", wal);
  fs::remove_all(leftover, ignored);
  std::_Exit(0);
}();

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

// The relaunch replaces the process, so each call runs in a child of its own.
class RestartCommand : public test::DispatchTest {
 protected:
  RestartCommand() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// restart_app takes no state: before setup has finished it relaunches as it does after. Once
// set up, it first empties the -wal into the library file.
TEST_F(RestartCommand, relaunches_before_setup_has_finished_and_after) {
  struct Case {
    bool set_up;
    std::string said;
  };
  const Case cases[] = {{false, "relaunched with a -wal of "},
                        {true, "relaunched with a -wal of 0 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set_up ? "after setup" : "before setup");
    EXPECT_EXIT(
        {
          ::setenv(kRelaunchLeftover, library_.dir().c_str(), 1);
          ASSERT_TRUE(library_.db().set_setting("written", "before the restart"));
          const std::string answered = test::shown(call("restart_app", "{}", c.set_up));
          std::fprintf(stderr, "answer: %s\n", answered.c_str());
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), c.said);
  }
}

}  // namespace
}  // namespace vorn
