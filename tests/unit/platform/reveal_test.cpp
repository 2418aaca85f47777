// The argument vectors handed to the file manager and to xdg-open.
#include "platform/reveal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

TEST(RevealArguments, name_the_file_for_the_file_manager_and_its_folder_for_xdg_open) {
  struct Case {
    std::string path;
    Strings show_items;
    Strings fallback;
  };
  const Case cases[] = {
      {"/home/u/My Photos/#1 100%.jpg",
       {"file:///home/u/My%20Photos/%231%20100%25.jpg"},
       {"xdg-open", "file:///home/u/My%20Photos"}},
      {"/home/u/\xff dir/p.jpg",
       {"file:///home/u/%FF%20dir/p.jpg"},
       {"xdg-open", "file:///home/u/%FF%20dir"}},
      // A folder named like an option still reaches xdg-open as a URI.
      {"/-rf/p.jpg", {"file:///-rf/p.jpg"}, {"xdg-open", "file:///-rf"}},
      {"/p.jpg", {"file:///p.jpg"}, {"xdg-open", "file:///"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(show_items_uris(c.path), c.show_items);
    EXPECT_EQ(reveal_fallback_argv(c.path), c.fallback);
  }
}

}  // namespace
}  // namespace vorn
