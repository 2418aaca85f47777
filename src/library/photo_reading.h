// Reading a library photo's bytes: always through the place beneath the library folder that
// holds it (PlaceBeneath::open_in_any), so a folder below a library folder swapped for a link
// never leads a background reader to a file outside the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ai/engine_slot.h"
#include "db/database.h"
#include "utils/result.h"

namespace vorn {

// The path key of every library folder, unordered.
Result<std::vector<std::string>> library_folder_keys(Database& db);

// `encode` for the photo at the job's path, read beneath the library folders of `db` (asked
// afresh for each photo, so a folder added meanwhile counts). A photo that cannot be reached
// there (a folder link on the way, no library folder holding it, a NUL byte, a folder gone)
// fails with "open PATH: REASON" without `encode` being called, as any photo that cannot be
// opened does; nothing is stored for it and a later job tries again.
ImageEncoder library_image_encoder(std::shared_ptr<Database> db,
                                   ImageEncoder encode = engine_image_encoder());

}  // namespace vorn
