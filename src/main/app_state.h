// AppState: the one shared state every command receives. Setup fills it once; its cells are
// shared with the background tasks that hold clones of them. Fields of services that come
// later are added with those services.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_channel.h"
#include "ai/engine_loader.h"
#include "ai/engine_slot.h"
#include "ai/model_status.h"
#include "ai/tag_cache.h"
#include "db/database.h"
#include "library/scan_pipeline.h"
#include "library/thumbnail_requests.h"
#include "platform/file_ops.h"
#include "utils/events.h"
#include "utils/parallel_pool.h"
#include "utils/runtime.h"
#include "watcher/folder_watcher.h"

namespace vorn {

struct AppState {
  std::filesystem::path data_dir;
  std::filesystem::path model_dir;
  std::shared_ptr<Database> db;
  // Query word -> tag words, for the file-name search.
  std::map<std::string, std::vector<std::string>> tag_synonyms;
  // Sending end of the AI job channel for the whole run; a producer on its own thread or task
  // gets a copy.
  AiJobSender ai_tx;
  // The channel's one receiving end, held here from setup until the AI queue worker takes it,
  // so the channel stays open (sends are queued, not refused as closed) meanwhile.
  std::optional<AiJobReceiver> ai_rx;
  std::shared_ptr<std::atomic<uint64_t>> queue_generation =
      std::make_shared<std::atomic<uint64_t>>(0);
  // The loaded AI engine, empty until the engine loader stores one.
  std::shared_ptr<EngineSlot> engine = std::make_shared<EngineSlot>();
  std::shared_ptr<TagCache> tag_cache = std::make_shared<TagCache>();
  std::shared_ptr<ModelStatusCell> model_status = std::make_shared<ModelStatusCell>();
  // The threads a description search scores on, one per usable core, made once.
  std::shared_ptr<ParallelPool> search_pool = std::make_shared<ParallelPool>(usable_cores());
  // Loads engines one at a time ("set_ai_provider", the model downloader, the watchdog); null
  // when setup started no background services.
  std::shared_ptr<EngineLoader> engine_loader;
  std::shared_ptr<std::atomic<bool>> reject_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WatcherCell> watcher = std::make_shared<WatcherCell>();
  // File removals of "delete_files"; tests replace it to make removals fail.
  std::shared_ptr<FileOps> file_ops = system_file_ops();
  // What "get_thumbnail" uses of the world; tests replace it to hold a photo's read.
  std::shared_ptr<const ThumbnailRequestEnv> thumbnail_requests =
      std::make_shared<const ThumbnailRequestEnv>(default_thumbnail_request_env());
};

// What the library's scans work with, from `state`: events go through `events` (null: none)
// and the watcher is rebuilt on `runtime` (null: never).
inline LibraryServices library_services(const AppState& state, std::shared_ptr<EventSink> events,
                                        Runtime* runtime) {
  return {.data_dir = state.data_dir,
          .db = state.db,
          .ai_jobs = state.ai_tx,
          .queue_generation = state.queue_generation,
          .events = std::move(events),
          .watcher = state.watcher,
          .runtime = runtime};
}

}  // namespace vorn
