#include "main/setup.h"

#include <memory>
#include <system_error>
#include <utility>

#include "ai/ai_queue_worker.h"
#include "ai/description_search.h"
#include "ai/engine_loader.h"
#include "ai/ensure_models.h"
#include "ai/tag_cache.h"
#include "library/photo_reading.h"
#include "library/scan_pipeline.h"
#include "library/startup_scan.h"
#include "main/hardware_acceleration.h"
#include "main/page_load_guard.h"
#include "main/tag_synonyms.h"
#include "platform/app_dirs.h"
#include "platform/legacy_migration.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

void create_dirs_ignoring_errors(const fs::path& path) {
  std::error_code ignored;
  fs::create_directories(path, ignored);
}

// The marker check shared by the two start-up resets: unless `key` holds exactly `expected`
// (absent or unreadable count as outdated), logs `line`, runs `reset` and stores `expected`.
template <class Reset>
Result<void> reset_unless_current(Database& db, std::string_view key, std::string_view expected,
                                  const std::string& line, Reset reset) {
  auto stored = db.get_setting(key);
  if (stored.ok() && stored.value() == expected) return {};
  log_info(log_target::kVorn, "{}", line);
  if (auto done = reset(); !done) return done;
  return db.set_setting(key, expected);
}

Error setup_error(std::string_view text) {
  return make_error("Failed to setup app: " + std::string(text));
}

const WindowConfig* window_created_by_setup(const AppConfig& config) {
  for (const WindowConfig& window : config.windows) {
    if (!window.create_at_start) return &window;
  }
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<AppState>> setup_app(Shell& shell, const AppConfig& config,
                                            const SetupOptions& options) {
  const fs::path data_dir = options.data_dir.value_or(app_data_dir(read_app_dirs_env()));
  // Thumbnail answers hand the page paths inside the data folder, and the page sends them back
  // to be read: a folder whose name is not UTF-8 could be neither answered nor repaired without
  // pointing at another file, so the program refuses it before touching anything.
  if (!is_valid_utf8(data_dir.native())) {
    return setup_error(
        "the data folder's path is not valid UTF-8: " + to_valid_utf8(data_dir.native()) +
        " (set XDG_DATA_HOME to a folder whose path is)");
  }
  migrate_legacy_data_dir(data_dir);
  create_dirs_ignoring_errors(data_dir);
  create_dirs_ignoring_errors(data_dir / "cache" / "thumbnails");

  const fs::path db_path = data_dir / kDbFileName;
  log_info(log_target::kVorn, "db path {}", db_path.string());
  auto opened = Database::open(db_path);
  if (!opened) return make_error("failed to init db: " + opened.error());
  std::shared_ptr<Database> db = std::move(opened).value();

  if (auto reset = reset_unless_current(
          *db, "embed_version", kEmbedVersion,
          fmt::format("embedding pipeline changed ({}) — re-indexing all photos", kEmbedVersion),
          [&] { return db->reset_ai_index(); });
      !reset) {
    return setup_error(reset.error());
  }
  if (auto cleaned = db->cleanup_unknown_tags(); cleaned.ok() && cleaned.value() > 0) {
    log_info(log_target::kVorn, "cleaned {} stray 'unknown' tags", cleaned.value());
  }
  if (auto reset = reset_unless_current(*db, "exposure_rule_version", kExposureRuleVersion,
                                        "reject rules changed — resetting cached metrics",
                                        [&] { return db->reset_reject_metrics(); });
      !reset) {
    return setup_error(reset.error());
  }

  const fs::path model_dir = options.model_dir.value_or(app_model_dir(data_dir));
  log_info(log_target::kVorn, "model dir: {}", model_dir.string());

  auto [ai_tx, ai_rx] = make_ai_channel(kAiChannelCapacity);
  // The shared engine, model-status and tag-cache cells are AppState's own; the AI services
  // start below with the other background services.
  const ModelSource model_source = options.model_source.value_or(default_model_source());

  auto hw_decode = db->get_setting("hw_decode");
  const HardwareAcceleration acceleration =
      hardware_acceleration_for(hw_decode.ok() ? hw_decode.value() : std::nullopt);
  // The policy names hold neither quotes nor backslashes, so quoting them needs no escapes.
  log_info(log_target::kVorn, "hw_decode browser args: \"{}\"",
           hardware_acceleration_name(acceleration));

  if (window_created_by_setup(config) != nullptr) {
    auto origin = parse_app_origin(options.app_origin);
    if (!origin) return make_error("invalid error page url");
    MainWindowOptions window;
    window.acceleration = acceleration;
    window.error_page_url = PageLoadGuard(std::move(origin).value()).error_page_url();
    if (auto opened_window = shell.open_main_window(window); !opened_window) {
      return setup_error(opened_window.error());
    }
  }

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->model_dir = model_dir;
  state->db = std::move(db);
  state->tag_synonyms = build_tag_synonyms();
  state->ai_tx = ai_tx;
  state->ai_rx.emplace(std::move(ai_rx));
  state->engine_loader = std::make_shared<EngineLoader>(EngineLoaderInputs{
      .model_dir = model_dir,
      .db = state->db,
      .engine = state->engine,
      .model_status = state->model_status,
      .build = verified_engine_factory(model_source.files),
      .on_engine_stored = [db = state->db, engine = state->engine,
                           cache = state->tag_cache] { refresh_tag_cache(*db, *engine, *cache); },
  });

  if (options.runtime != nullptr) {
    // Both programs keep their shell until the process ends, so the background services hold
    // it unowned.
    const std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>(), &shell);
    const auto tag_ready = std::make_shared<std::atomic<bool>>(false);
    AiQueueWorkerInputs worker{
        .events = events,
        .db = state->db,
        .engine = state->engine,
        .tag_cache = state->tag_cache,
        .tag_ready = tag_ready,
        .queue_generation = state->queue_generation,
        .send_own = [sender = ai_tx](AiJob& job) mutable { return sender.try_send(job); },
        .embed = library_image_encoder(state->db),
    };
    AiJobReceiver receiver = std::move(*state->ai_rx);
    state->ai_rx.reset();
    if (auto started = start_ai_queue_worker(std::move(receiver), std::move(worker)); !started) {
      return setup_error(started.error());
    }
    // The models are there once the loader is asked for: the embedding matrix is read while
    // the engine loads, so that the first search finds it ready.
    const ModelDownloaderInputs downloader{
        .events = events,
        .model_dir = model_dir,
        .model_status = state->model_status,
        .pass = {.source = model_source, .client = {}, .hooks = {}},
        .start_engine_loader = [loader = state->engine_loader, db = state->db] {
          prepare_description_search(db);
          loader->request();
        }};
    if (auto started = start_model_downloader(downloader); !started) {
      return setup_error(started.error());
    }
    if (auto started = start_engine_watchdog(state->engine, state->engine_loader); !started) {
      return setup_error(started.error());
    }
    if (auto started =
            start_tag_cache_warmup(state->db, state->engine, state->tag_cache, tag_ready);
        !started) {
      return setup_error(started.error());
    }
    const LibraryServices library = library_services(*state, events, options.runtime);
    if (auto spawned = spawn_startup_scan_thread(library, state->queue_generation->load());
        !spawned) {
      return setup_error(spawned.error());
    }
    restart_watcher(library);
  }
  return state;
}

}  // namespace vorn
