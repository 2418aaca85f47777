// The start-up pass over the model files and the background task that runs it once per
// process: verify every file, download the missing or damaged ones, record the outcome in the
// model status, tell the interface, and on success hand over to the engine loader.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ai/model_download.h"
#include "ai/model_http_client.h"
#include "ai/model_source.h"
#include "ai/model_status.h"
#include "utils/events.h"
#include "utils/result.h"

namespace vorn {

// How long a pass that finds another pass running waits before it checks the files itself.
inline constexpr std::chrono::milliseconds kConcurrentPassWait{2000};

// True while a pass is verifying and downloading; one per process.
std::atomic<bool>& download_in_progress();

struct ModelPassOptions {
  ModelSource source = default_model_source();
  // Time-outs of the pass's client; loopback http follows source.allow_loopback_http.
  ModelHttpClientOptions client;
  DownloadHooks hooks;
};

// The pass. Normally: creates the model folder ("io error: {}"), builds the client ("download
// error: {}"), then for each file in order emits "verified (cached)" when it is intact, or
// logs "model {} invalid ({}), redownloading", deletes the file and its partial file, and
// downloads it from the bases that are no placeholders (is_placeholder_base; each skipped one
// logged once); its error ends the pass at once. Then checks every file again ("model error:
// {name}: {error}" at the first failure) and emits "all models verified". Succeeds with the
// backend label "cpu". A failure is logged as "model init failed: {}" and returned. Every check
// hashes the file's whole content: nothing of an earlier check or start is kept.
// When another pass is running it only waits kConcurrentPassWait, checks the files without
// events and fails with "models not ready" at the first one that is not intact.
// Blocks the calling thread for the whole pass (file reads, digests and downloads).
Result<std::string> ensure_models(EventSink& events, const std::filesystem::path& model_dir,
                                  const ModelPassOptions& options = {});

struct ModelDownloaderInputs {
  std::shared_ptr<EventSink> events;
  std::filesystem::path model_dir;
  std::shared_ptr<ModelStatusCell> model_status;
  ModelPassOptions pass;
  // Starts the engine loader without waiting for it; called once after a successful pass.
  // Empty: nothing is started.
  std::function<void()> start_engine_loader;
};

// Runs the pass, stores locked with its label or degraded with its error in the model status,
// emits the pass's final event, and on success logs "models verified — loading engine" and
// starts the engine loader. Blocks the calling thread.
void model_downloader_task(const ModelDownloaderInputs& inputs);

// model_downloader_task on a detached thread of its own, so the downloads never hold a
// thread of the async runtime or a blocking lane. Fails only when no thread can be made.
Result<void> start_model_downloader(ModelDownloaderInputs inputs);

}  // namespace vorn
