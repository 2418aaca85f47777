// The pure parts of the desktop layer: URIs and argument vectors handed to the file manager,
// the wallpaper services and the relaunch. The services themselves need a desktop session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_uri.h"
#include "platform/relaunch.h"
#include "platform/reveal.h"
#include "platform/wallpaper.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Escaping works on raw bytes, so names that are not valid UTF-8 still get a URI. A "%" already in
// the name is escaped too: the file "%20.jpg" becomes "%2520.jpg", which decodes back to that same
// name and not to a space.
TEST(FileUri, percent_encodes_every_byte_but_unreserved_and_slash) {
  struct Case {
    std::string path;
    std::string uri;
  };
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

// The join is purely lexical: no file with these names has to exist, and "/x/../y.jpg" keeps its
// "..". Collapsing it could name another file if "/x" were a link.
TEST(AbsolutePath, joins_a_relative_path_to_the_current_directory) {
  Result<fs::path> joined = absolute_path("a b/c.jpg");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, fs::current_path() / "a b/c.jpg");
  EXPECT_EQ(*absolute_path("/x/../y.jpg"), fs::path("/x/../y.jpg"));
}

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

TEST(BackgroundKeys, write_the_dark_key_only_when_the_schema_has_it) {
  EXPECT_EQ(background_keys(true), (Strings{"picture-uri", "picture-uri-dark"}));
  EXPECT_EQ(background_keys(false), (Strings{"picture-uri"}));
}

TEST(CheckWallpaperImage, judges_the_content_not_the_name) {
  const fs::path dir = test::unique_temp_dir("wallpaper");
  struct Case {
    std::string name;
    std::string content;
    bool image;
  };
  // The binary contents carry explicit lengths because they hold NUL bytes; a plain literal would
  // end at the first one. The PNG head is 8 signature bytes, 4 length bytes and "IHDR", 16 in all.
  const Case cases[] = {
      {"png saved as.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
      {"photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), true},
      {"notes.jpg", "just some text, not pixels\n", false},
      {"empty.png", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the check opens the file.
    std::ofstream(dir / c.name, std::ios::binary) << c.content;
    const Result<void> checked = check_wallpaper_image(dir / c.name);
    EXPECT_EQ(checked.ok(), c.image);
    if (!c.image) {
      EXPECT_EQ(checked.error(), "not an image: " + (dir / c.name).string());
    }
  }
  // A file that cannot be opened is reported with the system's reason, apart from the "not an
  // image" refusal.
  const Result<void> missing = check_wallpaper_image(dir / "gone.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read " + (dir / "gone.jpg").string() + ": No such file or directory");
  // Refused before any desktop service is asked.
  const Result<void> set = set_wallpaper(dir / "notes.jpg");
  // notes.jpg still holds the text written by the loop above, so the refusal comes from its
  // content and the test needs no desktop session.
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "not an image: " + (dir / "notes.jpg").string());
  fs::remove_all(dir);
}

// A NUL ends an argument, so the last one does not start another, empty argument, while two in a
// row in the middle do yield one. Text after the last NUL still counts: "vorn\0tail" gives two
// arguments. Empty input falls back to /proc/self/exe, so the vector has a program to start.
TEST(RelaunchArgv, splits_proc_cmdline_at_nul_bytes) {
  using namespace std::string_literals;
  struct Case {
    std::string cmdline;
    Strings argv;
  };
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
    // The trace shows the first argument, not the raw command line with its NUL bytes. Every case
    // expects at least one argument, so front() is valid.
    SCOPED_TRACE(c.argv.front());
    EXPECT_EQ(relaunch_argv(c.cmdline), c.argv);
  }
}

}  // namespace
}  // namespace vorn
