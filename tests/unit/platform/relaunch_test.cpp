// The relaunch's argument vector, read from the kernel's record of the command line.
#include "platform/relaunch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

TEST(RelaunchArgv, splits_proc_cmdline_at_nul_bytes) {
  using namespace std::string_literals;
  struct Case {
    std::string cmdline;
    Strings argv;
  };
  // A NUL ends an argument rather than separating two: "vorn\0\0last\0" gives "vorn", "" and
  // "last", with no extra empty one at the end. A tail without its closing NUL is still kept, as
  // in "vorn\0tail".
  const Case cases[] = {
      {"/opt/vorn/vorn\0--port\0"
       "8080\0"s,
       {"/opt/vorn/vorn", "--port", "8080"}},
      {"vorn\0\0last\0"s, {"vorn", "", "last"}},
      {"vorn\0a b\0\xff\xfe\0"s, {"vorn", "a b", "\xff\xfe"}},
      {"vorn"s, {"vorn"}},
      {"vorn\0tail"s, {"vorn", "tail"}},
      {""s, {"/proc/self/exe"}},
  };
  for (const Case& c : cases) {
    // Reading the front is valid because each expected vector has at least one entry, even for the
    // empty record.
    SCOPED_TRACE(c.argv.front());
    EXPECT_EQ(relaunch_argv(c.cmdline), c.argv);
  }
}

}  // namespace
}  // namespace vorn
