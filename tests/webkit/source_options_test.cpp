// The command line both executables read: flags, and the ones replacing where the program
// fetches from.
#include "shell/common/source_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

// A flag's value may follow as the next argument or after "=". The first case uses both forms, and
// the empty entry between its two commas is dropped, leaving two mirrors.
TEST(SourceOptions, flags_are_read_in_both_forms_and_bad_command_lines_name_the_flag) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {{"--mirrors", "http://127.0.0.1:9/a,,http://127.0.0.1:9/b", "--manifest-url=x"}, ""},
      {{"--mirrors"}, "--mirrors needs a value"},
      {{"--port", "1"}, "unknown option \"--port\" (see --help)"},
      {{"--mirrors=a", "stray"}, "unknown option \"stray\" (see --help)"},
  };
  for (const Case& c : cases) {
    SourceOptions options;
    FlagSetters flags;
    add_source_flags(flags, options);
    // The value tells whether help was asked for; a bad command line is the error instead.
    const Result<bool> help = read_flags(c.args, flags);
    if (!c.error.empty()) {
      ASSERT_FALSE(help) << c.error;
      EXPECT_EQ(help.error(), c.error);
      continue;
    }
    ASSERT_TRUE(help) << help.error();
    EXPECT_FALSE(*help);
    // These values belong to the one case that is read without error; another such case would need
    // expectations of its own in the table.
    EXPECT_EQ(options.mirrors, (std::vector<std::string>{"http://127.0.0.1:9/a",
                                                          "http://127.0.0.1:9/b"}));
    EXPECT_EQ(options.manifest_url, "x");
  }
  // Help is recognised by read_flags itself, with no flag registered.
  FlagSetters none;
  const Result<bool> help = read_flags({"-h"}, none);
  ASSERT_TRUE(help);
  EXPECT_TRUE(*help);
}

// Plain http is accepted for a loopback address and refused for any other host, for the manifest
// and the mirrors alike.
TEST(SourceOptions, only_https_or_loopback_addresses_replace_the_built_in_ones) {
  const auto applied = [](std::vector<std::string> mirrors, std::optional<std::string> manifest) {
    SourceOptions options;
    options.mirrors = std::move(mirrors);
    options.manifest_url = std::move(manifest);
    return apply_source_options(options);
  };
  // Three outcomes are possible: an error, success without a source (no option given, the built-in
  // addresses stay), and success with a replacement source. Hence the two checks before the value
  // is read below.
  const Result<std::optional<ModelSource>> none = applied({}, std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  const Result<std::optional<ModelSource>> loopback =
      applied({"http://127.0.0.1:9"}, "http://127.0.0.1:9/version.json");
  ASSERT_TRUE(loopback) << loopback.error();
  ASSERT_TRUE(loopback->has_value());
  EXPECT_EQ((*loopback)->mirrors, std::vector<std::string>{"http://127.0.0.1:9"});

  const Result<std::optional<ModelSource>> plain_manifest =
      applied({}, "http://example.invalid/version.json");
  ASSERT_FALSE(plain_manifest);
  // rfind with position 0 matches only at the start, so this checks that the message opens with
  // the flag at fault and leaves the rest of its wording free.
  EXPECT_EQ(plain_manifest.error().rfind("--manifest-url: ", 0), 0u) << plain_manifest.error();

  const Result<std::optional<ModelSource>> plain_mirror =
      applied({"http://example.invalid"}, std::nullopt);
  ASSERT_FALSE(plain_mirror);
  EXPECT_EQ(plain_mirror.error().rfind("--model-files/--mirrors: ", 0), 0u)
      << plain_mirror.error();
}

}  // namespace
}  // namespace vorn
