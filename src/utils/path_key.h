// Path keys: the text that identifies a folder or a photo in the library (the unique `path`
// column of `folders` and `files`). Two written forms of one location must give one key so that
// a rescan finds the rows it wrote before; the key is never a canonical path and nothing here
// touches the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The path's text as the library stores and shows it (the display path): UTF-8, with every
// byte sequence that is not valid UTF-8 replaced by U+FFFD. Never fails.
std::string path_to_text(const std::filesystem::path& path);

// The path key on this platform (Linux). A relative path is joined lexically to the process's
// current directory (read only then; when it cannot be read the path stays relative); "." and
// ".." components, doubled separators and links stay as written. Trailing "/" are removed,
// except that a path made only of "/" becomes "/". The text is path_to_text's; letter case and
// "\" are kept because the file system is case-sensitive and "\" is an ordinary character here:
// folding either would merge distinct files into one row.
// Never fails; no side effect; safe on any thread.
std::string normalize_path(const std::filesystem::path& path);
// normalize_path of a path held as its native text, without building a std::filesystem::path:
// the scanner takes the key of every file it meets.
std::string normalize_path_text(std::string_view path);

// The path key under Windows rules, for a Windows build; pure, so it is testable anywhere.
// `path` is the UTF-16 path; `current_dir` the process's current directory, empty when it
// could not be read. The key: the path made absolute with the Windows join rules, the
// "\\?\" prefix of a verbatim drive path dropped when the plain form names the same file,
// converted to UTF-8 (unpaired surrogates become U+FFFD), "\" turned into "/", lower-cased with
// the full Unicode mapping of the root locale (final sigma included), trailing "/" removed
// (a path made only of separators becomes empty).
std::string normalize_path_windows(std::u16string_view path, std::u16string_view current_dir);

}  // namespace vorn
