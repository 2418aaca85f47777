// The EXIF backfill: reads the lens and focal length of every photo the scanner marked as not
// read yet and stores them. It is started after every scan that can add or change photos;
// each start is a new detached thread, so runs may overlap, which is harmless because a
// photo's values come from its file alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "image/exif_lens.h"
#include "utils/detached_thread.h"
#include "utils/result.h"

namespace vorn {

inline constexpr int64_t kExifBackfillPageSize = 500;
// The longest a photo's values wait for their store (and for the read under way then): its
// lens shows this soon on a slow disk too, while a fast disk's photos are stored a page per
// commit.
inline constexpr std::chrono::milliseconds kExifStoreDelay{500};

// What a run needs of the library; Database's methods of the same names in the program.
class ExifBackfillStore {
 public:
  virtual ~ExifBackfillStore() = default;
  // At most `limit` unread photos in ascending id, after skipping `offset` of them.
  virtual Result<std::vector<Database::PendingPhoto>> get_exif_pending(int64_t limit,
                                                                       int64_t offset) = 0;
  // Stores each photo's values (absent ones as NULL) and marks it read, all or nothing.
  virtual Result<void> set_exifs(const std::vector<Database::ExifFound>& found) = 0;
};

using ExifLensReader = std::function<ExifLens(const std::filesystem::path& path)>;
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// One run: pages of kExifBackfillPageSize unread photos in ascending id. A stored photo leaves
// the unread set, so the next page's offset is the number of this run's failed stores: every
// photo unread at the start is read once, and photos marked unread meanwhile are read too.
// The photos read are stored together, once the page is read or once the first of them has
// waited kExifStoreDelay by `now`. A file that cannot be read now stays unread for a later run
// (one warning counts them per run). A failed store is a warning naming the photo's path and
// the photo stays unread (a batch that fails is stored again photo by photo, so the others
// are kept); a failed page query is a warning that ends the run; the first empty page ends it
// with an info line.
void run_exif_backfill(ExifBackfillStore& store, const ExifLensReader& read,
                       const SteadyNow& now = std::chrono::steady_clock::now);

// read_exif_lens of the photo at `path`, read beneath whichever of the library folders
// `folders` holds it (PlaceBeneath::open_in_any). A photo gone (a folder on the way too) has
// no lens; one refused there (a folder link on the way, outside every folder, a NUL byte) is
// unreadable now, with a warning naming it, and is read again by a later run.
ExifLens read_library_exif_lens(std::span<const std::string> folders,
                                const std::filesystem::path& path);

// One run over the library with read_library_exif_lens over the library's folders; drops its
// reference to `db` when it ends.
void exif_backfill_thread(std::shared_ptr<Database> db);

// spawn_detached_thread's shape, so that tests can stand in one that fails.
using ThreadSpawner = std::function<Result<void>(std::function<void()>)>;

// Starts exif_backfill_thread through `spawn` (a new detached thread) and returns at once.
// A thread that cannot be created is logged as the warning "cannot start exif backfill
// thread: {}" and the run is skipped; the photos stay unread for the next one.
void start_exif_backfill(std::shared_ptr<Database> db,
                         const ThreadSpawner& spawn = spawn_detached_thread);

}  // namespace vorn
