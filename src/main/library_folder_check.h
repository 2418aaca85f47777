// The checks a folder passes before "add_folder" registers it. A library folder must be an
// existing directory named by a plain absolute path, and it must not lie inside or around
// another library folder: file keys are unique over the library, so two overlapping folders
// would take the shared files from each other at every scan. The photos are opened through
// links, so every check holds for the folder the path resolves to as well as for its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "db/database.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::string_view kNotADirectory = "Path does not exist or not a directory";
inline constexpr std::string_view kSystemFolder =
    "Folders of the system (/proc, /sys, /dev) cannot be library folders";
inline constexpr std::string_view kDataFolder =
    "The program's data folder and what lies inside it cannot be library folders";

enum class FolderOverlap { kNone, kSame, kInside, kContains };

// Where the folder keyed `candidate` lies relative to the folder keyed `existing`, compared
// component by component, byte for byte: "/a/b" is inside "/a" and contains "/a/b/c", but
// has nothing to do with "/a/bc". Empty components (doubled "/") do not count, so "/a//b" is
// the same folder as "/a/b".
FolderOverlap folder_overlap(std::string_view candidate, std::string_view existing);

// Succeeds when `path` may become a library folder, answering false, or is one already under
// exactly its key, answering true (adding it again rescans it). Otherwise the error says why:
//   empty, holding a NUL byte, missing, or not a directory (links followed): kNotADirectory;
//   relative: "Path must be absolute";
//   with a "." or ".." component: "Path must not contain \".\" or \"..\" components";
//   the root, as written or once links are resolved:
//     "The file system root cannot be a library folder";
//   resolving inside /proc, /sys or /dev: kSystemFolder;
//   resolving to `data_dir` or inside it: kDataFolder;
//   overlapping, as written or once links are resolved on both sides: "Folder overlaps the
//     library folder DISPLAY_PATH: it lies inside it" (or "it contains it", or "it is the
//     same folder" when only the spelling differs).
// Reads the folder list; its database error text is answered unchanged.
Result<bool> check_folder_to_add(std::string_view path, const std::filesystem::path& data_dir,
                                 Database& db);

struct RegisteredFolder {
  int64_t id = 0;
  bool is_new = false;  // false: it was a library folder already
};

// check_folder_to_add, then Database::insert_folder, as one step towards every other call of
// this function: two parallel adds can never register overlapping folders.
Result<RegisteredFolder> register_library_folder(std::string_view path,
                                                 const std::filesystem::path& data_dir,
                                                 Database& db);

}  // namespace vorn
