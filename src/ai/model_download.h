// The download of one model file into the model folder: free-space check, the bases tried in
// order with three attempts each, resume of a partial file with a Range request, and the size
// and digest checks before the file appears under its final name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "ai/download_progress.h"
#include "ai/model_files.h"
#include "ai/model_http_client.h"
#include "ai/model_source.h"
#include "utils/events.h"
#include "utils/result.h"
#include "utils/sleeper.h"

namespace vorn {

// Room kept free beside a download.
inline constexpr std::uint64_t kDownloadSpaceMargin = 524'288'000;
// Failed requests on one base before the next base is tried, each followed by a pause.
inline constexpr int kRequestAttemptsPerBase = 3;
inline constexpr std::chrono::milliseconds kPauseAfterFailedRequest{1000};
// 416 replies on one base before it is given up: a server that refuses even a request without
// a Range header would otherwise be asked again forever.
inline constexpr int kRangeRefusalsPerBase = 3;

using FreeSpaceQuery = std::function<std::uint64_t(const std::filesystem::path&)>;

// What a download waits with and asks the disk; tests replace both.
struct DownloadHooks {
  Sleeper sleep = sleep_on_this_thread;
  FreeSpaceQuery free_space = available_disk_space;
};

// "download error: " + text.
Error download_error(std::string_view text);

// model_dir / "{name}.part": where a file grows until it is verified.
std::filesystem::path partial_file_path(const std::filesystem::path& model_dir,
                                        std::string_view name);

// Fetches `file` into model_dir from the bases of `source` in order and returns once the
// verified file stands under its final name, moved there by one atomic rename of the partial
// file in the same folder, so no final name ever shows a partial or unverified file.
//
// Per base: "downloading from {base}"; up to three failed requests with a pause after each;
// a 416 reply deletes the partial file and asks again from the start (up to three times); a
// status outside 200-299, or a 206 whose Content-Range does not start at the partial file's
// length, leaves the base; a body that breaks off leaves the base with what arrived kept, so
// the next base resumes it with a Range request (a 206 appends, a 200 starts the file over);
// a complete body is checked for length (a mismatch keeps the partial file for the next base
// likewise) and digest (a mismatch emits "verifying" with "Expected {}, Got {}" and deletes
// it). A body that goes past file.size is not read further. Events go to `events` in the
// slot's progress range.
//
// Errors, all "download error: " + text: "not enough disk space: need ~{}MB, have {}MB"
// (before any request; a free-space figure of 0 means unknown and passes); the system's text
// when the partial file cannot be opened, written, flushed or moved; "all mirrors failed for
// {name}: {last error}" ("unknown" without one), the partial file deleted. Runs on the
// caller's thread and blocks for the whole download.
Result<void> download_model_file(ModelHttpClient& client, EventSink& events,
                                 const std::filesystem::path& model_dir, const ModelSource& source,
                                 const ModelFile& file, ProgressSlot slot,
                                 const DownloadHooks& hooks = {});

}  // namespace vorn
