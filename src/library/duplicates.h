// The duplicate finder: groups the library's photos whose cached thumbnails have the same
// bytes. Thumbnails are made the same way from each photo's decoded pixels, so equal digests
// of thumbnail files mean equal pictures (down to what survives 360x360 and JPEG encoding),
// without ever comparing the photo files themselves.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "library/dup_scope.h"
#include "utils/result.h"

namespace vorn {

using DuplicateGroups = std::vector<std::vector<FileRecord>>;
// Thumbnail digest (64 lower-case hex digits) -> the photos that have it, in the order met.
using DigestMap = std::unordered_map<std::string, std::vector<FileRecord>>;

// Whether `photo` takes part under `scope`: it belongs to the scope's root folder and its
// display path lies inside the scope's path, a byte-wise, case-sensitive prefix that ends at
// a folder boundary ("\" or "/" closes the scope path or follows it in the photo's path).
bool in_dup_scope(const FileRecord& photo, const DupScope& scope);

// The answer when none of the photos checked are duplicates but `unchecked` of the `photos`
// in scope could not be checked.
std::string unchecked_answer(std::size_t unchecked, std::size_t photos);

// The map's lists that hold more than one photo, in the map's (unspecified) order.
DuplicateGroups keep_duplicate_groups(DigestMap digests);

// Body of the "find_duplicates" blocking job. Reads every photo, keeps those in `scope` (all
// without one), and hashes each one's thumbnail, named from its display path and the mtime
// stored in its row; a missing thumbnail is made first and stays in the cache. A photo whose
// thumbnail cannot be made or read is left out and counted (one warning gives the count).
// Returns the groups of two or more photos with equal digests, each in ascending id, ordered
// by their first photo's path (byte-wise); logs the number of groups. Fails when the library
// cannot be read, and with unchecked_answer when no group was found while some photos could
// not be checked: an empty list would say there are no duplicates.
Result<DuplicateGroups> duplicates_worker(const std::filesystem::path& data_dir,
                                          const std::optional<DupScope>& scope, Database& db);

}  // namespace vorn
