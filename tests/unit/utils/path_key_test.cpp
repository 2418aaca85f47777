/*
 * Checks the keys under which paths are compared, for Linux and for Windows. The Linux key keeps
 * the path's spelling apart from trailing slashes and broken UTF-8, and joins a relative path to
 * the process's current directory. The Windows key also folds case, turns backslashes into slashes
 * and may drop a verbatim prefix. Its function takes UTF-16 text and the current directory as
 * arguments, so the table needs neither a Windows system nor a change of directory.
 */
#include "utils/path_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// --- Linux key --------------------------------------------------------------------------------

struct LinuxCase {
  const char* path;
  const char* key;
};

TEST(PathKeyTest, linux_key_keeps_absolute_paths_as_written_but_trailing_slashes) {
  const LinuxCase cases[] = {
      {"/home/Ann/Pictures/", "/home/Ann/Pictures"},
      {"/home/Ann/Pictures", "/home/Ann/Pictures"},
      {"/home/Ann/Pictures///", "/home/Ann/Pictures"},
      {"/", "/"},
      {"///", "/"},
      {"/photos/./a/../b.jpg", "/photos/./a/../b.jpg"},  // nothing is resolved
      {"/photos//a.jpg", "/photos//a.jpg"},
      {"/Photos/A.JPG", "/Photos/A.JPG"},            // case-sensitive: no folding
      {"/photos/a\\b.jpg", "/photos/a\\b.jpg"},      // "\" is an ordinary character
      {"/Fotos/ÄRGER/Σ.jpg", "/Fotos/ÄRGER/Σ.jpg"},  // valid UTF-8 passes untouched
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path), c.key) << c.path;
}

TEST(PathKeyTest, linux_key_keeps_files_differing_only_in_case_apart) {
  EXPECT_NE(normalize_path("/p/Photo.jpg"), normalize_path("/p/photo.jpg"));
}

TEST(PathKeyTest, linux_key_joins_relative_paths_to_current_dir_lexically) {
  const std::string cwd = fs::current_path().native();
  // At the root the directory already ends in a slash; adding another would make the expected key
  // start with "//".
  const std::string base = cwd == "/" ? cwd : cwd + "/";
  EXPECT_EQ(normalize_path("photos/a.jpg"), base + "photos/a.jpg");
  EXPECT_EQ(normalize_path("./x/../y/"), base + "./x/../y");
  EXPECT_EQ(normalize_path(""), cwd);
}

// The child enters a new directory and removes it, so there is no current directory left to join
// to. Relative paths then stay relative but still lose trailing slashes, and absolute ones are
// unaffected. Exit code 2 means that the set-up failed, 1 that a key was wrong.
TEST(PathKeyTest, linux_key_leaves_relative_path_when_current_dir_is_gone) {
  // The current directory is process-wide, so the removal happens in a child process.
  EXPECT_EXIT(
      {
        char dir_template[] = "/tmp/path_key_test_XXXXXX";
        const char* dir = mkdtemp(dir_template);
        if (dir == nullptr || chdir(dir) != 0 || rmdir(dir) != 0) std::_Exit(2);
        const bool ok = normalize_path("photos/a.jpg/") == "photos/a.jpg" &&
                        normalize_path("") == "" && normalize_path("/abs/") == "/abs";
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PathKeyTest, invalid_utf8_becomes_one_replacement_per_broken_sequence) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xFFb"
  // would be read as one escape, not as a byte and the letter b. The number of marks follows the
  // broken sequences, not the bytes: E2 82 is a valid start cut short and gives one mark, while in
  // C0 AF neither byte can begin or continue a character, giving two.
  const LinuxCase cases[] = {
      {"/a/\xFF"
       "b",
       "/a/\uFFFD"
       "b"},
      {"/a/\xFF\xFE", "/a/\uFFFD\uFFFD"},
      {"/a/\xE2\x82"
       "b",
       "/a/\uFFFD"
       "b"},                                         // truncated three-byte sequence
      {"/a/\xC0\xAF", "/a/\uFFFD\uFFFD"},            // overlong "/" never becomes a separator
      {"/a/\xED\xA0\x80", "/a/\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"/a/\xE2\x82\xAC", "/a/€"},
  };
  for (const auto& c : cases) {
    // These paths are absolute and have no trailing slash, so the key and the plain text
    // conversion must agree. The failure message prints the key, since the path itself is not
    // valid UTF-8.
    EXPECT_EQ(normalize_path(c.path), c.key) << c.key;
    EXPECT_EQ(path_to_text(c.path), c.key) << c.key;
  }
}

// --- Windows key ------------------------------------------------------------------------------

struct WindowsCase {
  std::u16string path;
  // Used only for paths that need joining; an empty one stands for a current directory that is not
  // known.
  std::u16string current_dir;
  std::string key;
};

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST(PathKeyTest, windows_key_table) {
  // 4 + 3 + 253 = 260 UTF-16 units: the longest verbatim path that may lose its prefix.
  const std::u16string at_limit = u"\\\\?\\C:\\" + repeat(u'A', 253);
  // At 261 units the prefix has to stay, so the key begins with "//?/c:/" instead of "c:/".
  const std::u16string over_limit = at_limit + u"A";
  // A device name counts with one extension after it, so "CON.jpg" keeps the prefix, while in
  // "nul.tar.gz" the part before the last dot is "nul.tar" and the prefix goes. A path from the
  // root takes the drive or share of the current directory: "\Photos" in "\\Srv\Sh\Work" gives
  // "//srv/sh/photos". "C:photos" is relative to a drive and is not joined. A capital sigma
  // becomes the final form at the end of a word, but in "ΟΔΟΣ.JPG" the dot is skipped and the J
  // counts as the next letter.
  const WindowsCase cases[] = {
      {u"C:\\Users\\Ann\\Pictures\\", u"", "c:/users/ann/pictures"},
      {u"C:\\Users\\Ann\\Pictures", u"", "c:/users/ann/pictures"},
      {u"C:\\", u"", "c:"},
      {u"D:\\Photos\\..\\Other", u"", "d:/photos/../other"},
      {u"C:\\a\\\\b\\.\\c", u"", "c:/a//b/./c"},
      {u"C:/Users\\Ann/", u"", "c:/users/ann"},
      // Verbatim drive paths lose the prefix only when the plain form means the same file.
      {u"\\\\?\\C:\\Photos\\A.JPG", u"", "c:/photos/a.jpg"},
      {u"\\\\?\\C:\\", u"", "c:"},
      {u"\\\\?\\C:\\Photos\\", u"", "c:/photos"},
      {u"\\\\?\\C:\\Photos\\CON.jpg", u"", "//?/c:/photos/con.jpg"},
      {u"\\\\?\\C:\\aux\\a.jpg", u"", "//?/c:/aux/a.jpg"},
      {u"\\\\?\\C:\\com9", u"", "//?/c:/com9"},
      {u"\\\\?\\C:\\Lpt1.tar", u"", "//?/c:/lpt1.tar"},
      {u"\\\\?\\C:\\con .txt", u"", "//?/c:/con .txt"},
      {u"\\\\?\\C:\\com0", u"", "c:/com0"},
      {u"\\\\?\\C:\\console.jpg", u"", "c:/console.jpg"},
      {u"\\\\?\\C:\\nul.tar.gz", u"", "c:/nul.tar.gz"},
      {u"\\\\?\\C:\\.con", u"", "c:/.con"},
      {u"\\\\?\\C:\\a\\..\\b", u"", "//?/c:/a/../b"},
      {u"\\\\?\\C:\\a\\.\\b", u"", "//?/c:/a/./b"},
      {u"\\\\?\\C:\\a<b", u"", "//?/c:/a<b"},
      {u"\\\\?\\C:\\a/b", u"", "//?/c:/a/b"},
      {u"\\\\?\\C:\\a\x01", u"", "//?/c:/a\x01"},
      {u"\\\\?\\C:\\name.", u"", "//?/c:/name."},
      {u"\\\\?\\C:\\name ", u"", "//?/c:/name "},
      {u"\\\\?\\C:\\a\xD800", u"", "//?/c:/a\uFFFD"},
      {u"\\\\?\\C:x", u"", "//?/c:x"},
      {at_limit, u"", "c:/" + std::string(253, 'a')},
      {over_limit, u"", "//?/c:/" + std::string(254, 'a')},
      {u"\\\\?\\UNC\\Server\\Share\\a", u"", "//?/unc/server/share/a"},
      {u"\\\\?\\Volume{AB}\\x", u"", "//?/volume{ab}/x"},
      {u"\\\\.\\COM1", u"", "//./com1"},
      {u"\\\\Server\\Share\\Photos\\A.jpg", u"C:\\Work", "//server/share/photos/a.jpg"},
      // Relative forms and the join rules.
      {u"photos", u"D:\\Work", "d:/work/photos"},
      {u"photos", u"D:\\", "d:/photos"},
      {u"", u"D:\\Work", "d:/work"},
      {u"\\Photos", u"D:\\Work", "d:/photos"},
      {u"\\Photos", u"\\\\Srv\\Sh\\Work", "//srv/sh/photos"},
      {u"\\", u"C:\\Work", "c:"},
      {u"\\\\", u"C:\\Work", "c:"},
      {u"C:photos", u"D:\\Work", "c:photos"},
      {u"photos", u"", "photos"},
      {u"\\", u"", ""},
      {u"\\\\\\", u"", ""},
      // Full Unicode lower-casing, root locale.
      {u"D:\\ÄRGER\\Ζ.JPG", u"", "d:/ärger/ζ.jpg"},
      {u"D:\\ΟΔΟΣ\\x.jpg", u"", "d:/οδος/x.jpg"},
      {u"D:\\ΟΔΟΣ", u"", "d:/οδος"},
      {u"D:\\Σα", u"", "d:/σα"},
      {u"D:\\ΟΔΟΣ.JPG", u"", "d:/οδοσ.jpg"},  // "." is case-ignorable: a letter follows
      {u"D:\\\u212A", u"", "d:/k"},           // Kelvin sign
      {u"D:\\\u0130X", u"", "d:/i\u0307x"},   // capital I with dot above: two code points
      {u"D:\\IQ", u"", "d:/iq"},              // no Turkish dotless i
      {u"D:\\a\xDC00"
       u"b",
       u"",
       "d:/a\uFFFD"
       "b"},
      {u"D:\\\U0001F600", u"", "d:/\U0001F600"},
  };
  // The loop variable must stay a reference: the message finds the row number by subtracting the
  // table's start from its address, which a copy would make meaningless.
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_path_windows(c.path, c.current_dir), c.key)
        << "key " << c.key << " of path #" << (&c - cases);
  }
}

TEST(PathKeyTest, windows_key_merges_names_differing_only_in_case) {
  // The two spellings differ in their separators as well as in case, and both differences must
  // vanish from the key.
  EXPECT_EQ(normalize_path_windows(u"C:\\P\\Photo.JPG", u""),
            normalize_path_windows(u"c:/p/photo.jpg", u""));
}

}  // namespace
}  // namespace vorn
