// File URIs handed to the desktop services, and the paths they are made of.
#include "platform/file_uri.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(FileUri, percent_encodes_every_byte_but_unreserved_and_slash) {
  struct Case {
    std::string path;
    std::string uri;
  };
  // Encoding works on bytes, not characters: the two UTF-8 bytes of the accented e become %C3%A9,
  // and \xff\xfe, which isn't valid UTF-8, still becomes %FF%FE. A literal percent sign is escaped
  // as well, so a file really named %20.jpg gives %2520.jpg and decodes back to its own name.
  const Case cases[] = {
      {"/", "file:///"},
      {"/photos/a b.jpg", "file:///photos/a%20b.jpg"},
      {"/photos/#1.jpg", "file:///photos/%231.jpg"},
      {"/photos/100%.jpg", "file:///photos/100%25.jpg"},
      {"/photos/%20.jpg", "file:///photos/%2520.jpg"},
      {"/photos/\xff\xfe.jpg", "file:///photos/%FF%FE.jpg"},
      {"/photos/caf\xc3\xa9.jpg", "file:///photos/caf%C3%A9.jpg"},
      {"/p/a?b&c=d;e'f\"g\\h", "file:///p/a%3Fb%26c%3Dd%3Be%27f%22g%5Ch"},
      {"/p/Az09-._~", "file:///p/Az09-._~"},
      {"/p/line\nbreak", "file:///p/line%0Abreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_uri(c.path), c.uri);
  }
}

TEST(AbsolutePath, joins_a_relative_path_to_the_current_directory) {
  Result<fs::path> joined = absolute_path("a b/c.jpg");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, fs::current_path() / "a b/c.jpg");
  // An absolute path keeps its "..": collapsing it in the text could name another file when /x is
  // a symbolic link.
  EXPECT_EQ(*absolute_path("/x/../y.jpg"), fs::path("/x/../y.jpg"));
}

}  // namespace
}  // namespace vorn
