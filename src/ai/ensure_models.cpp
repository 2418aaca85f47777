#include "ai/ensure_models.h"

#include <optional>
#include <system_error>
#include <utility>

#include "ai/download_progress.h"
#include "ai/model_files.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The check a pass running beside another one does: no events, no downloads.
Result<std::string> check_beside_running_pass(const fs::path& model_dir,
                                              const ModelPassOptions& options) {
  options.hooks.sleep(kConcurrentPassWait);
  for (const ModelFile& file : options.source.files) {
    if (!verify_model_file(model_dir, file)) return make_error("models not ready");
  }
  return std::string("cpu");
}

// The source without its placeholder bases, each named once in the log.
ModelSource without_placeholder_bases(const ModelSource& source) {
  ModelSource usable = source;
  std::erase_if(usable.mirrors, [](const std::string& base) {
    if (!is_placeholder_base(base)) return false;
    log_info(log_target::kAiDownloader,
             "model mirror {} skipped: its host is a placeholder that never resolves", base);
    return true;
  });
  return usable;
}

// A file that failed its check is deleted with any partial file of it, so that a resume never
// carries damage over and nothing but the model files stays in the folder.
void clear_for_download(const fs::path& model_dir, const ModelFile& file) {
  std::error_code ignored;
  fs::remove(model_dir / file.name, ignored);
  fs::remove(partial_file_path(model_dir, file.name), ignored);
}

Result<std::string> verify_and_download(EventSink& events, const fs::path& model_dir,
                                        const ModelPassOptions& options) {
  std::error_code error;
  fs::create_directories(model_dir, error);
  if (error) return make_error("io error: " + error.message());

  ModelHttpClientOptions client_options = options.client;
  client_options.allow_loopback_http = options.source.allow_loopback_http;
  Result<ModelHttpClient> client = ModelHttpClient::create(client_options);
  if (!client) return download_error(client.error());

  const std::vector<ModelFile>& files = options.source.files;
  std::optional<ModelSource> usable;  // made when the first download needs it
  for (std::size_t row = 0; row < files.size(); ++row) {
    const ModelFile& file = files[row];
    const ProgressSlot slot = progress_slot(row, files.size());
    Result<void> verified = verify_model_file(model_dir, file);
    if (verified) {
      emit_download_progress(events, "locked", file.name, slot.base + slot.span,
                             "verified (cached)", std::nullopt, "-");
      continue;
    }
    log_warn(log_target::kAiDownloader, "model {} invalid ({}), redownloading", file.name,
             verified.error());
    clear_for_download(model_dir, file);
    if (!usable) usable = without_placeholder_bases(options.source);
    Result<void> downloaded =
        download_model_file(*client, events, model_dir, *usable, file, slot, options.hooks);
    if (!downloaded) return std::move(downloaded).take_error();
  }

  // The file under the final name is what the engine will load: check it as it stands now.
  if (Result<void> verified = verify_model_files(model_dir, files); !verified) {
    return std::move(verified).take_error();
  }
  emit_download_progress(events, "locked", "-", 1.0f, "all models verified", std::nullopt, "-");
  return std::string("cpu");
}

}  // namespace

std::atomic<bool>& download_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

Result<std::string> ensure_models(EventSink& events, const fs::path& model_dir,
                                  const ModelPassOptions& options) {
  if (download_in_progress().exchange(true)) return check_beside_running_pass(model_dir, options);
  Result<std::string> outcome = verify_and_download(events, model_dir, options);
  download_in_progress().store(false);
  if (!outcome) log_error(log_target::kAiDownloader, "model init failed: {}", outcome.error());
  return outcome;
}

void model_downloader_task(const ModelDownloaderInputs& inputs) {
  Result<std::string> outcome = ensure_models(*inputs.events, inputs.model_dir, inputs.pass);
  if (outcome) {
    inputs.model_status->set_locked(*outcome);
  } else {
    inputs.model_status->set_degraded(outcome.error());
  }
  emit_models_result(*inputs.events, outcome);
  if (!outcome) return;
  log_info(log_target::kVorn, "models verified — loading engine");
  if (inputs.start_engine_loader) inputs.start_engine_loader();
}

Result<void> start_model_downloader(ModelDownloaderInputs inputs) {
  return spawn_detached_thread([inputs = std::move(inputs)] { model_downloader_task(inputs); });
}

}  // namespace vorn
