// The engine loader, which builds an engine from the model folder and puts it in the engine
// slot, and the watchdog, which keeps asking for loads during the first ten minutes while the
// slot is empty. Both record the outcome in the model status.
//
// Loads never overlap: a request that arrives while one runs is remembered, and when that
// load ends one more follows only if it is still needed (the slot is empty, or its engine was
// built for another provider than the stored setting). Overlapping loads would build the
// sessions twice at once and store engines and statuses from different loads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ai/engine.h"
#include "ai/engine_slot.h"
#include "ai/model_files.h"
#include "ai/model_status.h"
#include "db/database.h"
#include "utils/detached_thread.h"
#include "utils/mutex.h"
#include "utils/result.h"
#include "utils/sleeper.h"

namespace vorn {

// Builds an engine for the `ai_provider` text.
using EngineFactory = std::function<Result<LoadedEngine>(const std::filesystem::path& model_dir,
                                                         std::string_view provider)>;
// load_engine over `files`: a file that fails verification is refused before ONNX Runtime
// sees it.
EngineFactory verified_engine_factory(std::vector<ModelFile> files);

// Starts work without waiting for it; tests run it themselves.
using TaskStarter = std::function<Result<void>(std::function<void()>)>;

struct EngineLoaderInputs {
  std::filesystem::path model_dir;
  std::shared_ptr<Database> db;
  std::shared_ptr<EngineSlot> engine;
  std::shared_ptr<ModelStatusCell> model_status;
  EngineFactory build = verified_engine_factory({MODEL_FILES.begin(), MODEL_FILES.end()});
  // Runs on the loader's thread after each engine stored in the slot: the tag cache must be
  // rebuilt with it, or tagging matches nothing when the engine came after the warm-up.
  std::function<void()> on_engine_stored;
  TaskStarter start_task = spawn_detached_thread;
};

// Create it with std::make_shared: a running load keeps its loader alive.
class EngineLoader : public std::enable_shared_from_this<EngineLoader> {
 public:
  explicit EngineLoader(EngineLoaderInputs inputs);

  // Starts a load on a thread of its own and returns at once; while a load runs, remembers
  // the request for when it ends (see the top of this file).
  void request() EXCLUDES(mutex_);

  // One load on the calling thread (the loader task's body): reads `ai_provider` ("auto"
  // when absent or unreadable), builds the engine (an exception escaping the build is caught),
  // then either stores it in the slot, logs "AI engine loaded (backend={})", stores locked with
  // the label and runs on_engine_stored; or logs "AI engine load failed: {}" and stores
  // degraded with the error, leaving the slot as it was; or, after an exception, logs and
  // stores degraded "engine load panicked: {what or "unknown panic"} — {hint}".
  void load_once();

 private:
  void run_requests() EXCLUDES(mutex_);
  std::string stored_provider();
  bool load_still_needed();

  EngineLoaderInputs in_;
  Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
  bool requested_again_ GUARDED_BY(mutex_) = false;
};

inline constexpr int kWatchdogRounds = 20;
inline constexpr std::chrono::milliseconds kWatchdogPause{30000};

// Up to 20 rounds: sleep 30 s, then end silently when the slot holds an engine, else log
// "engine not loaded yet — retrying engine load" and call `request_load`; after the twentieth
// such round log "engine watchdog gave up after 10 minutes — AI features offline (see settings
// model status / debug log)". Blocks for up to ten minutes.
void engine_watchdog(EngineSlot& slot, const std::function<void()>& request_load,
                     const Sleeper& sleep = sleep_on_this_thread);

// engine_watchdog on a detached thread of its own, requesting loads from `loader`.
Result<void> start_engine_watchdog(std::shared_ptr<EngineSlot> slot,
                                   std::shared_ptr<EngineLoader> loader);

}  // namespace vorn
