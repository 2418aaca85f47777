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

#include "db/database.h"
#include "library/thumbnail_cache.h"
#include "utils/result.h"

namespace vorn {

// Requests slower than this (from the first metadata read to the made thumbnail) are logged.
inline constexpr std::chrono::milliseconds kSlowThumbnail{10000};

// What a request uses of the world, so tests can control time and see trim starts.
struct ThumbnailRequestEnv {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Starts one trim pass of the folder on its own detached thread.
  std::function<void(std::filesystem::path folder)> start_trim;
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

// Starts one prewarm run on a detached thread and returns at once: it lists the display
// path of every indexed file (folder by folder, newest folder first, each text once) and has
// two worker threads make every missing thumbnail, pausing 2 ms after each one made or
// failed; a source that failed before in the same state is skipped. Runs may overlap; nothing
// cancels one. Called after every scan.
void start_thumbnail_prewarm(std::filesystem::path data_dir, std::shared_ptr<Database> db);

// One prewarm run on the calling thread up to the queueing; the workers stay detached.
// Returns the number of paths queued.
uint64_t thumbnail_prewarm_thread(const std::filesystem::path& data_dir,
                                  const std::shared_ptr<Database>& db);

}  // namespace vorn
