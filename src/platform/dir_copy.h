// Copying a folder tree as plain files, for carrying data over between folders of the program
// (the older installation's cache): what is inside a linked folder is never walked into.
#pragma once

#include <filesystem>

#include "utils/result.h"

namespace vorn {

// Copies the tree below `source` into `dest` (created with its parents), replacing existing
// files. A symbolic link is copied as a file (the file it points to), never walked into as a
// folder. Stops at and returns the first file-system error; what was copied before stays.
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& dest);

}  // namespace vorn
