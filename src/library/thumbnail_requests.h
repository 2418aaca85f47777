// The interface's thumbnail requests and the background prewarm that fills the cache after
// scans. Naming, making and trimming are the thumbnail cache's (thumbnail_cache.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "library/thumbnail_cache.h"
#include "utils/result.h"

namespace vorn {

// Requests slower than this (from the first metadata read to the made thumbnail) are logged.
inline constexpr std::chrono::milliseconds kSlowThumbnail{10000};

// What a request uses of the world, so tests can control time, see trim starts and hold a
// photo's read.
struct ThumbnailRequestEnv {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Starts one trim pass of the folder on its own detached thread.
  std::function<void(std::filesystem::path folder)> start_trim;
  // Called with the source path text as its photo is about to be read for a new thumbnail;
  // a test holds the request there, as a share whose read never returns would.
  std::function<void(std::string_view source)> reading;
  // Sources that failed; null means the process's memory, which the prewarm shares.
  ThumbnailFailures* failures = nullptr;
};
ThumbnailRequestEnv default_thumbnail_request_env();

// Body of the "get_thumbnail" blocking job. Answers the cached thumbnail's path for the
// source path text (exactly as the interface sent it), making it first when missing, or the
// empty text when the source cannot be examined or no thumbnail can be made (one warn line).
// A source whose thumbnail failed is not decoded again, nor logged, until its size or
// modification time changes.
// Fails only for a source modified before 1970. Every thumbnail made starts a trim pass.
Result<std::string> thumbnail_worker(std::string_view source,
                                     const std::filesystem::path& data_dir);
Result<std::string> thumbnail_worker(std::string_view source,
                                     const std::filesystem::path& data_dir,
                                     const ThumbnailRequestEnv& env);

// Body of the "get_thumbnail" command: thumbnail_worker for a photo beneath one of the library
// folders `folder_keys` only, so a page cannot have any image on the disk decoded and cached.
// The file is reached through PlaceBeneath and read through the open folder, so neither ".."
// nor a folder swapped for a link leads outside. Fails with "not a photo of the library: PATH
// (REASON)" for a path outside every folder (REASON: the refusal), and "the path holds a NUL
// byte" for one with a NUL; a photo that is gone answers the empty text as for any request.
Result<std::string> library_thumbnail_worker(std::string_view source,
                                             const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& folder_keys);
Result<std::string> library_thumbnail_worker(std::string_view source,
                                             const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& folder_keys,
                                             const ThumbnailRequestEnv& env);

// Free space the prewarm leaves on the cache's volume, at most: 5% of a smaller volume.
inline constexpr uint64_t kPrewarmSpaceFloor = uint64_t{1} << 30;
// The prewarm's floor for a volume of `volume_size` bytes: kPrewarmSpaceFloor or 5% of it,
// whichever is less.
uint64_t prewarm_space_floor(uint64_t volume_size);

// Starts one prewarm run on a detached thread and returns at once: it lists the display
// path of every indexed file (folder by folder, newest folder first, each text once) and has
// two worker threads make every missing thumbnail, pausing 2 ms after each one made or
// failed; a source that failed before in the same state is skipped. Each photo is read only
// beneath its library folder (ensure_library_thumbnail). Runs may overlap; nothing cancels one.
// Called after every scan. Thumbnails are background work the disk must not pay for: before
// each one made, a run whose cache volume has less free space than prewarm_space_floor stops
// with one warning, and the next run goes on once there is room again.
void start_thumbnail_prewarm(std::filesystem::path data_dir, std::shared_ptr<Database> db);

// One prewarm run on the calling thread up to the queueing; the workers stay detached.
// Returns the number of paths queued.
uint64_t thumbnail_prewarm_thread(const std::filesystem::path& data_dir,
                                  const std::shared_ptr<Database>& db);

}  // namespace vorn
