// The folder scanner: brings one library folder's file rows in step with its tree on disk.
// It reads directory listings and file metadata only; it never opens an image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "scanner/dir_walker.h"
#include "utils/result.h"

namespace vorn {

struct ScanResult {
  uint64_t changed = 0;  // rows upserted: new files and files whose size or mtime changed
  uint64_t deleted = 0;  // rows removed because their file is gone
  // Directories below the root that could not be read, or only in part (each logged as
  // "scan gap: cannot read {path}: {error}"); their rows are kept.
  uint64_t gaps = 0;
  // Id and display path of each upsert, in walk order (so upserted.size() == changed): what
  // the AI queue needs, without reading the rows back. Two files that share a path key give
  // the same id twice.
  std::vector<Database::PendingPhoto> upserted;
};

// Changed files written per transaction. A commit per file would cost more than the file's
// row, and every commit writes out each index page its rows touched, so a first scan's cost
// falls with larger batches; this size holds the connection lock for some 20 ms at a time.
inline constexpr size_t kScanWriteBatch = 2000;

// Image extensions the library indexes, lower case.
inline constexpr std::array<std::string_view, 11> kSupportedExtensions = {
    "jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "raw"};

// True when the file name has an extension (text after its last dot, the dot not being the
// name's first character) that is in kSupportedExtensions once A-Z are lower-cased.
bool has_supported_extension(std::string_view file_name);

// Scans the tree under `root` (text as the caller has it; it starts every stored display
// path) into folder `folder_id`:
//  - root metadata unreadable: warns "folder not exists: {root}" and returns an empty result
//    without touching the library; a root whose listing fails is warned about and likewise
//    changes nothing;
//  - a root directory that lists no entry at all while the folder has rows is offline (the
//    bare mount point of a drive or share that is not there): one warning "folder offline,
//    nothing changed: {root}", and nothing is deleted or stamped. A folder really emptied
//    leaves the library through "remove_folder";
//  - upserts every supported regular file (links to files under the link's path) that is new
//    or whose size or mtime differ from the stored row; files with an mtime before 1970 are
//    skipped and keep their row;
//  - entries whose name is not valid UTF-8 could never be shown or reopened: each is skipped
//    (a directory with its subtree) with one warning naming its folder and the lossy name;
//  - `data_dir` (the program's own thumbnails, models and database) and everything under it
//    is skipped when it lies inside the tree;
//  - deletes the folder's rows whose file was not met, except rows under a directory or
//    entry that could not be read: those may still exist and are kept, and each such
//    directory below the root is a gap, logged and counted;
//  - stamps the folder's last scan time and logs the counts when anything changed.
// Changed files are written in batches of kScanWriteBatch, each all or nothing. A database
// failure ends the scan with its text: the batches written before it stay, nothing is deleted
// and the scan time is not stamped. Blocks the calling thread for the whole walk.
Result<ScanResult> scan_folder(Database& db, int64_t folder_id, std::string_view root,
                               const std::filesystem::path& data_dir, DirWalker& walker);
// The same on the real disk.
Result<ScanResult> scan_folder(Database& db, int64_t folder_id, std::string_view root,
                               const std::filesystem::path& data_dir);

}  // namespace vorn
