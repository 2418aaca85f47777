#include "main/dispatcher.h"

#include <string>
#include <utility>

namespace vorn {

namespace {

using K = ArgKind;
constexpr CommandKind kSync = CommandKind::kSync;
constexpr CommandKind kAsync = CommandKind::kAsync;
constexpr CommandKind kAsyncJob = CommandKind::kAsyncJob;
constexpr bool kState = true;
constexpr bool kNoState = false;

// Longest command name quoted whole in the not-found text; real names are 6 to 22 bytes.
constexpr std::size_t kQuotedNameLimit = 64;

// The unknown name as it may appear in an answer: valid UTF-8, control characters escaped,
// and cut short when it is far longer than any command name.
std::string quote_unknown_name(std::string_view name) {
  const bool cut = name.size() > kQuotedNameLimit;
  std::string shown = Json(std::string(cut ? name.substr(0, kQuotedNameLimit) : name))
                          .dump(-1, ' ', false, Json::error_handler_t::replace);
  shown = shown.substr(1, shown.size() - 2);  // drop the JSON quotes
  if (cut) shown += "... (" + std::to_string(name.size()) + " bytes)";
  return shown;
}

std::string state_missing_text(std::string_view command) {
  std::string text = "command `";
  text.append(command).append(
      "` needs the state `state`, which is not available before setup has finished");
  return text;
}

// Everything of one call after its name was recognised, on the thread of its kind: the body
// is parsed and bound here, so a huge or malformed body never holds up the caller.
void run_call(const CommandContext& context, const CommandSpec& spec, const std::string& body,
              const Reply& reply) {
  Result<Json> args = parse_call_body(body, spec.name);
  if (!args) {
    reply(std::move(args).take_error());
    return;
  }
  if (spec.needs_state && !context.state) {
    reply(make_error(state_missing_text(spec.name)));
    return;
  }
  Result<BoundArgs> bound = bind_arguments(*args, spec.name, spec.args);
  if (!bound) {
    reply(std::move(bound).take_error());
    return;
  }
  const CommandBody* command_body = find_command_body(spec.name);
  if (command_body == nullptr) {
    reply(make_error("not implemented yet"));
    return;
  }
  CommandCall call{spec.name, spec.needs_state ? context.state : nullptr, context.app,
                   context.runtime, std::move(bound).value()};
  if (const auto* value_body = std::get_if<ValueBody>(command_body)) {
    reply((*value_body)(call));
  } else {
    const auto& reply_body = std::get<ReplyBody>(*command_body);
    reply_body(std::move(call), reply);
  }
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      // Library and folders.
      {"get_folders", kState, kSync, {}},
      {"get_folder_tree", kState, kSync, {}},
      {"get_photos", kState, kSync, {{"folderId", K::kOptionalInteger}}},
      {"search_files", kState, kSync, {{"query", K::kText}}},
      {"search_description", kState, kSync, {{"query", K::kText}}},
      {"add_folder", kState, kAsyncJob, {{"path", K::kText}}},  // scan_and_enqueue_worker
      {"remove_folder", kState, kSync, {{"id", K::kInteger}}},
      {"scan_folders", kState, kSync, {}},
      // Photo editing.
      {"update_tags", kState, kSync, {{"fileId", K::kInteger}, {"tags", K::kTextList}}},
      {"add_tags_to_files", kState, kSync, {{"fileIds", K::kIntegerList}, {"tags", K::kTextList}}},
      {"clear_tags_from_files", kState, kSync, {{"fileIds", K::kIntegerList}}},
      {"toggle_color_tag", kState, kSync, {{"fileIds", K::kIntegerList}, {"color", K::kText}}},
      {"set_rating", kState, kSync, {{"fileId", K::kInteger}, {"rating", K::kInteger}}},
      {"set_rating_files", kState, kSync, {{"fileIds", K::kIntegerList}, {"rating", K::kInteger}}},
      {"update_description", kState, kSync, {{"id", K::kInteger}, {"description", K::kText}}},
      {"get_file_tags", kState, kSync, {{"fileId", K::kInteger}}},
      {"get_all_tags", kState, kSync, {}},
      {"get_lens_list", kState, kSync, {}},
      // Files and the system.
      {"export_files", kState, kSync, {{"fileIds", K::kIntegerList}, {"destDir", K::kText}}},
      {"delete_files", kState, kSync, {{"fileIds", K::kIntegerList}}},
      {"reveal_in_folder", kNoState, kSync, {{"path", K::kText}}},
      {"set_wallpaper", kNoState, kSync, {{"path", K::kText}}},
      {"restart_app", kNoState, kSync, {}},
      {"get_setting", kState, kSync, {{"key", K::kText}}},
      {"set_setting", kState, kSync, {{"key", K::kText}, {"value", K::kText}}},
      // Thumbnails, cache and duplicates.
      {"get_thumbnail", kState, kAsyncJob, {{"path", K::kText}}},  // thumbnail_worker
      {"clear_cache", kState, kAsyncJob, {}},                      // clear_cache_worker
      {"find_duplicates",
       kState,
       kAsyncJob,
       {{"scope", K::kOptionalDupScope}}},  // duplicates_worker
      // AI and tagging.
      {"search", kState, kAsync, {{"query", K::kText}, {"mode", K::kText}}},
      {"add_custom_tag", kState, kAsync, {{"name", K::kText}, {"threshold", K::kNumber}}},
      {"delete_custom_tag", kState, kAsync, {{"id", K::kInteger}}},
      {"run_ai_tagging",
       kState,
       kAsyncJob,
       {{"tagIds", K::kOptionalIntegerList}}},  // ai_tagging_enqueue_worker
      {"clear_all_tags", kState, kAsync, {}},
      {"process_file", kState, kSync, {{"fileId", K::kInteger}}},
      {"get_ai_status", kState, kSync, {}},
      {"set_ai_provider", kState, kSync, {{"provider", K::kText}}},
      {"get_custom_tags", kState, kSync, {}},
      // Reject analysis.
      {"compute_reject_metrics", kState, kAsyncJob, {}},  // reject_metrics_worker
      // Diagnostics.
      {"get_logs", kNoState, kSync, {{"limit", K::kOptionalUnsigned}}},
      {"set_debug_mode", kState, kSync, {{"enabled", K::kBool}}},
      {"report_js_event", kNoState, kSync, {{"kind", K::kText}, {"message", K::kText}}},
      {"report_renderer", kNoState, kSync, {{"renderer", K::kText}}},
      // Update check.
      {"check_update", kNoState, kAsync, {}},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void dispatch_command(const CommandContext& context, std::string_view name, std::string_view body,
                      Answer answer) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    answer(make_error("command `" + quote_unknown_name(name) + "` not found"));
    return;
  }
  auto task = [context, spec, body = std::string(body),
               reply = Reply(spec->name, std::move(answer))] {
    run_guarded(spec->name, reply, [&] { run_call(context, *spec, body, reply); });
  };
  if (spec->kind == CommandKind::kSync) {
    context.runtime->run_command(std::move(task));
  } else {
    context.runtime->spawn(std::move(task));
  }
}

}  // namespace vorn
