// Bodies of the AI commands: search, custom tags, tagging runs and the engine's provider.
//
// The commands that take the engine lock or rebuild the tag cache are jobs of the AI lane: the
// lock is held across inference, which must never stall the async runtime's threads.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/description_search.h"
#include "ai/embedding.h"
#include "ai/tag_cache.h"
#include "library/ai_enqueue.h"
#include "main/command_bodies.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

constexpr double kMinThreshold = 0.01;
constexpr double kMaxThreshold = 0.5;
constexpr std::array<std::string_view, 4> kProviders = {"auto", "gpu", "cpu", "coreml"};

void refresh_cache_of(AppState& state) {
  refresh_tag_cache(*state.db, *state.engine, *state.tag_cache);
}

// The names of the custom tags whose id is in `ids`, in custom-tag (id) order, each once.
std::vector<std::string> selected_tag_names(const std::vector<CustomTagRecord>& tags,
                                            const std::vector<int64_t>& ids) {
  // Sorted once: a search of the whole list per tag made a long list cost tags x ids.
  std::vector<int64_t> wanted = ids;
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::string> names;
  for (const CustomTagRecord& tag : tags) {
    if (std::binary_search(wanted.begin(), wanted.end(), tag.id)) names.push_back(tag.name);
  }
  return names;
}

constexpr char kNoEngineForSearch[] = "AI engine not ready (models not locked)";
constexpr char kNoEngineForTag[] = "AI engine not ready";

void log_search(const CommandCall& call) {
  log_info(log_target::kVorn, "search query={} mode={}", call.args.text("query"),
           call.args.text("mode"));
}

struct CustomTagInput {
  std::string name;
  double threshold;
};

// The new tag's trimmed name and its threshold, or why they cannot be a tag. A valid input
// is logged as the call of the command.
Result<CustomTagInput> custom_tag_input(const CommandCall& call) {
  CustomTagInput input{std::string(trim_white_space(call.args.text("name"))),
                       call.args.number("threshold")};
  if (input.name.empty()) return make_error("tag name is empty");
  // Written so that NaN fails too.
  if (!(input.threshold >= kMinThreshold && input.threshold <= kMaxThreshold)) {
    return make_error("threshold must be in [0.01, 0.5]");
  }
  log_info(log_target::kVorn, "add_custom_tag name={} threshold={}", input.name,
           threshold_text(input.threshold));
  return input;
}

}  // namespace

namespace bodies {

std::optional<std::string> search_without_engine(const CommandCall& call) {
  if (call.args.text("mode") != "semantic" || call.state->engine->filled()) return std::nullopt;
  log_search(call);
  return kNoEngineForSearch;
}

std::optional<std::string> add_custom_tag_without_engine(const CommandCall& call) {
  // An invalid input is the body's to answer: its own text says what is wrong with it.
  if (call.state->engine->filled() || !custom_tag_input(call)) return std::nullopt;
  return kNoEngineForTag;
}

Result<Json> search(const CommandCall& call) {
  AppState& state = *call.state;
  const std::string& query = call.args.text("query");
  const std::string& mode = call.args.text("mode");
  log_search(call);
  if (mode == "semantic") {
    EngineSlot::Guard guard = state.engine->lock();
    Engine* engine = guard.engine();
    if (engine == nullptr) return make_error(kNoEngineForSearch);
    return to_answer(search_by_description(*state.db, *engine, query, *state.search_pool));
  }
  if (mode == "tag") {
    Result<std::vector<FileRecord>> found = state.db->search_by_tag(query);
    if (!found) return make_error("database error: " + found.error());
    return Json(std::move(found).value());
  }
  return make_error("unknown search mode: " + quoted_text(mode));
}

Result<Json> add_custom_tag(const CommandCall& call) {
  AppState& state = *call.state;
  Result<CustomTagInput> input = custom_tag_input(call);
  if (!input) return std::move(input).take_error();
  // The lock covers the embedding only: the library is written without it.
  Result<std::vector<float>> embedding = [&]() -> Result<std::vector<float>> {
    EngineSlot::Guard guard = state.engine->lock();
    Engine* engine = guard.engine();
    if (engine == nullptr) return make_error(kNoEngineForTag);
    return embed_text(*engine, input->name);
  }();
  if (!embedding) return std::move(embedding).take_error();
  Result<int64_t> id = state.db->add_custom_tag(input->name, *embedding, input->threshold);
  if (!id) return std::move(id).take_error();
  refresh_cache_of(state);
  return Json(*id);
}

Result<Json> delete_custom_tag(const CommandCall& call) {
  AppState& state = *call.state;
  const int64_t id = call.args.integer("id");
  log_info(log_target::kVorn, "delete_custom_tag id={}", id);
  Database& db = *state.db;
  Result<std::optional<std::string>> name = db.get_custom_tag_name(id);
  if (!name) return std::move(name).take_error();
  if (Result<void> deleted = db.delete_custom_tag(id); !deleted) {
    return std::move(deleted).take_error();
  }
  if (*name) {
    log_info(log_target::kVorn, "removing tag {} from all photos",
             Json(**name).dump(-1, ' ', false, Json::error_handler_t::replace));
    if (Result<void> removed = db.delete_tag_by_name(**name); !removed) {
      return std::move(removed).take_error();
    }
  }
  refresh_cache_of(state);
  return Json(nullptr);
}

Result<Json> clear_all_tags(const CommandCall& call) {
  AppState& state = *call.state;
  log_info(log_target::kVorn, "clear_all_tags");
  if (Result<void> cleared = state.db->clear_all_tags(); !cleared) {
    return std::move(cleared).take_error();
  }
  refresh_cache_of(state);
  return Json(nullptr);
}

void run_ai_tagging(CommandCall call, Reply reply) {
  AppState& state = *call.state;
  Result<std::vector<CustomTagRecord>> tags = state.db->get_custom_tags();
  if (!tags) return reply(std::move(tags).take_error());
  if (tags->empty()) {
    log_info(log_target::kVorn, "run_ai_tagging: no tags defined — nothing to do");
    return reply(make_error("no tags defined"));
  }
  std::optional<std::vector<std::string>> filter;
  if (std::optional<std::vector<int64_t>> ids = call.args.optional_integers("tagIds");
      ids && !ids->empty()) {
    filter = selected_tag_names(*tags, *ids);
  }
  const uint64_t generation = state.queue_generation->load();
  // The run waits on the AI queue, for hours on a large library: on a thread of its own, as a
  // few such runs would hold every thread of the AI lane.
  run_guarded_on_own_thread(
      std::string(call.name), reply,
      [reply, state = call.state, filter = std::move(filter), generation] {
        AiJobSender sender = state->ai_tx;
        reply(to_answer(ai_tagging_enqueue_worker(filter, *state->db, sender, generation)));
      });
}

Result<Json> process_file(const CommandCall& call) {
  AppState& state = *call.state;
  const int64_t file_id = call.args.integer("fileId");
  Result<std::optional<FileRecord>> photo = state.db->get_photo(file_id);
  if (!photo) return std::move(photo).take_error();
  if (!*photo) return make_error("file not found");
  AiJob job{(*photo)->path, std::nullopt, file_id, state.queue_generation->load(), false};
  const SendOutcome outcome = state.ai_tx.try_send(job);
  if (outcome != SendOutcome::kSent) return make_error(std::string(send_refusal_text(outcome)));
  return Json(nullptr);
}

Result<Json> set_ai_provider(const CommandCall& call) {
  AppState& state = *call.state;
  const std::string& provider = call.args.text("provider");
  if (std::find(kProviders.begin(), kProviders.end(), provider) == kProviders.end()) {
    return make_error("invalid provider (auto|gpu|cpu|coreml)");
  }
  log_info(log_target::kVorn, "set_ai_provider {}", provider);
  if (Result<void> stored = state.db->set_setting("ai_provider", provider); !stored) {
    return std::move(stored).take_error();
  }
  if (state.engine_loader) state.engine_loader->request();
  return Json(nullptr);
}

Result<Json> get_ai_status(const CommandCall& call) {
  return Json(model_status_text(call.state->model_status->get()));
}

Result<Json> get_custom_tags(const CommandCall& call) {
  return to_answer(call.state->db->get_custom_tags());
}

}  // namespace bodies

}  // namespace vorn
