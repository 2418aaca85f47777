// The wait for a helper program's exit.
#include "platform/program_exit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(RunAwaitingExit, answers_how_the_program_ended) {
  struct Case {
    Strings argv;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 0"}, ""},
      {{"sh", "-c", "exit 3"}, "sh exited with status 3"},
      {{"sh", "-c", "kill -9 $$"}, "sh was killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const Result<void> ran = run_awaiting_exit(c.argv, std::chrono::seconds(30));
    EXPECT_EQ(ran.ok() ? "" : ran.error(), c.error);
  }
  const Result<void> missing =
      run_awaiting_exit({"vorn-no-such-program"}, std::chrono::seconds(30));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("vorn-no-such-program"), std::string::npos) << missing.error();
}

TEST(RunAwaitingExit, a_program_still_running_after_the_wait_has_started) {
  const fs::path dir = test::unique_temp_dir("opener");
  // Stays until the test lets it go by removing its folder, however long the wait. (A release
  // file removed again at once could be missed, leaving the child to hold the test's output
  // open for ever.)
  const Result<void> ran = run_awaiting_exit(
      {"sh", "-c", "while [ -d '" + dir.string() + "' ]; do sleep 0.05; done; exit 1"},
      std::chrono::milliseconds(50));
  EXPECT_TRUE(ran) << ran.error();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn
