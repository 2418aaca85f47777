/*
 * Runs engine loads one at a time and publishes their results. A request either starts a task or
 * sets a flag that the running task checks after its load, and mutex_ guards only those two flags,
 * never a load itself. A successful load fills the slot before the status and callback announce
 * it; a failed one touches only the status.
 */
#include "ai/engine_loader.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {

namespace {

constexpr std::string_view kDefaultProvider = "auto";
constexpr std::string_view kRuntimeHint =
    "check that the ONNX Runtime library (libonnxruntime.so) sits next to the executable";

std::string panic_text(std::string_view what) {
  return "engine load panicked: " + std::string(what.empty() ? "unknown panic" : what) + " — " +
         std::string(kRuntimeHint);
}

}  // namespace

EngineFactory verified_engine_factory(std::vector<ModelFile> files) {
  // The closure owns the file list, since load_engine receives it only as a span.
  return [files = std::move(files)](const std::filesystem::path& model_dir,
                                    std::string_view provider) {
    return load_engine(model_dir, provider, files);
  };
}

EngineLoader::EngineLoader(EngineLoaderInputs inputs) : in_(std::move(inputs)) {}

void EngineLoader::request() {
  {
    const MutexLock lock(mutex_);
    if (running_) {
      requested_again_ = true;
      return;
    }
    running_ = true;
  }
  // The lock is released by now, so a starter that runs the task inline can take it again in
  // run_requests. Capturing `self` keeps the loader alive for the task.
  if (Result<void> started = in_.start_task([self = shared_from_this()] { self->run_requests(); });
      !started) {
    log_error(log_target::kVorn, "AI engine load failed: {}", started.error());
    const MutexLock lock(mutex_);
    running_ = false;
  }
}

void EngineLoader::run_requests() {
  load_once();
  for (;;) {
    {
      const MutexLock lock(mutex_);
      // The flag is tested and running_ cleared under one lock, so a request cannot slip in
      // between and be lost. Three requests during one load set the same flag and cause at most
      // one more load.
      if (!requested_again_) {
        running_ = false;
        return;
      }
      requested_again_ = false;
    }
    if (load_still_needed()) load_once();
  }
}

std::string EngineLoader::stored_provider() {
  Result<std::optional<std::string>> stored = in_.db->get_setting("ai_provider");
  return stored.ok() && stored.value() ? **stored : std::string(kDefaultProvider);
}

bool EngineLoader::load_still_needed() {
  // The setting is read before the engine lock is taken, so the database call does not run under
  // it.
  const std::string provider = stored_provider();
  EngineSlot::Guard guard = in_.engine->lock();
  return guard.engine() == nullptr || guard.provider() != provider;
}

void EngineLoader::load_once() {
  std::string provider = stored_provider();
  std::optional<Result<LoadedEngine>> built;
  std::string panic;
  try {
    built.emplace(in_.build(in_.model_dir, provider));
  } catch (const std::exception& error) {
    panic = panic_text(error.what());
  } catch (...) {
    panic = panic_text("");
  }
  if (!built) {
    log_error(log_target::kVorn, "{}", panic);
    in_.model_status->set_degraded(std::move(panic));
    return;
  }
  if (!*built) {
    log_error(log_target::kVorn, "AI engine load failed: {}", built->error());
    in_.model_status->set_degraded(built->error());
    return;
  }
  LoadedEngine loaded = std::move(*built).value();
  // The guard is a temporary, so the engine lock is released at the end of this statement and
  // on_engine_stored may take it. The provider stored is the text read at the start; a setting
  // changed during the load therefore differs from it in load_still_needed.
  in_.engine->lock().replace(std::move(loaded.engine), std::move(provider));
  log_info(log_target::kVorn, "AI engine loaded (backend={})", loaded.backend);
  in_.model_status->set_locked(std::move(loaded.backend));
  if (in_.on_engine_stored) in_.on_engine_stored();
}

void engine_watchdog(EngineSlot& slot, const std::function<void()>& request_load,
                     const Sleeper& sleep) {
  // Twenty pauses of 30 s make the ten minutes. A request made while a load is still running is
  // only remembered by the loader.
  for (int round = 1; round <= kWatchdogRounds; ++round) {
    sleep(kWatchdogPause);
    if (slot.has_engine()) return;
    log_warn(log_target::kVorn, "engine not loaded yet — retrying engine load");
    request_load();
  }
  log_error(log_target::kVorn,
            "engine watchdog gave up after 10 minutes — AI features offline (see settings model "
            "status / debug log)");
}

Result<void> start_engine_watchdog(std::shared_ptr<EngineSlot> slot,
                                   std::shared_ptr<EngineLoader> loader) {
  // The thread's closure shares ownership of both objects, so they outlive the caller's
  // references.
  return spawn_detached_thread([slot = std::move(slot), loader = std::move(loader)] {
    engine_watchdog(*slot, [&] { loader->request(); });
  });
}

}  // namespace vorn
