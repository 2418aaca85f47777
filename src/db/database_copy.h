// Copies a library file as one consistent snapshot, for carrying an older installation's library
// into the data folder.
#pragma once

#include <filesystem>

#include "utils/result.h"

namespace vorn {

// Copies the SQLite database at `source` to `dest` with SQLite's online backup, so the copy
// holds what a reader of the source sees (pages still in its write-ahead log included) and is
// consistent even while another process writes the source. The source is opened read-only and
// left unchanged. The copy is written under a temporary name beside `dest` and renamed into
// place only when complete: on failure `dest` does not exist afterwards (unless it did before)
// and no temporary file remains. Replaces an existing `dest`. Returns SQLite's or the file
// system's error text.
Result<void> copy_database_file(const std::filesystem::path& source,
                                const std::filesystem::path& dest);

}  // namespace vorn
