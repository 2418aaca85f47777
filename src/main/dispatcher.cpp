#include "main/dispatcher.h"

#include <string>
#include <utility>

namespace vorn {

namespace {

using K = ArgKind;
constexpr CommandKind kSync = CommandKind::kSync;
constexpr CommandKind kAsync = CommandKind::kAsync;
constexpr CommandKind kThumbnailJob = CommandKind::kThumbnailJob;
constexpr CommandKind kAiJob = CommandKind::kAiJob;
constexpr CommandKind kUpdateCheckJob = CommandKind::kUpdateCheckJob;
constexpr StateUse kState = StateUse::kRequired;
constexpr StateUse kNoState = StateUse::kNone;
constexpr StateUse kStateIfSetUp = StateUse::kIfSetUp;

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

void run_body(const CommandSpec& spec, CommandCall call, const Reply& reply) {
  if (const auto* value_body = std::get_if<ValueBody>(&spec.body)) {
    reply((*value_body)(call));
  } else {
    std::get<ReplyBody>(spec.body)(std::move(call), reply);
  }
}

// Everything of one call after its name was recognised, on the thread of its kind: the body
// is parsed and bound here, so a huge or malformed body never holds up the caller, and a bad
// argument of a job is answered without waiting for a thread of its lane.
void run_call(const CommandContext& context, const CommandSpec& spec, const std::string& body,
              const Reply& reply) {
  Result<Json> args = parse_call_body(body, spec.name);
  if (!args) {
    reply(std::move(args).take_error());
    return;
  }
  if (spec.state_use == StateUse::kRequired && !context.state) {
    reply(make_error(state_missing_text(spec.name)));
    return;
  }
  Result<BoundArgs> bound = bind_arguments(*args, spec.name, spec.args);
  if (!bound) {
    reply(std::move(bound).take_error());
    return;
  }
  CommandCall call{spec.name, spec.state_use == StateUse::kNone ? nullptr : context.state,
                   context.app, context.runtime, std::move(bound).value()};
  if (const std::optional<JobKind> job = job_kind(spec.kind)) {
    if (spec.refuse_early) {
      if (std::optional<std::string> refusal = spec.refuse_early(call)) {
        reply(make_error(std::move(*refusal)));
        return;
      }
    }
    run_guarded_on_lane(*context.runtime, *job, std::string(spec.name), reply,
                        [&spec, call = std::move(call), reply]() mutable {
                          run_body(spec, std::move(call), reply);
                        });
    return;
  }
  run_body(spec, std::move(call), reply);
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // One line a command where it fits: left to clang-format, a row with arguments would take
  // a line for every field. The kAsync rows whose bodies use another thread (add_folder,
  // run_ai_tagging, compute_reject_metrics) first do a part on their task; the bodies say why.
  static const std::vector<CommandSpec> table = {
      // clang-format off
      // Library and folders.
      {"get_folders", kState, kSync, {}, bodies::get_folders},
      {"get_folder_tree", kState, kSync, {}, bodies::get_folder_tree},
      {"get_photos", kState, kSync, {{"folderId", K::kOptionalInteger}}, bodies::get_photos},
      {"search_files", kState, kSync, {{"query", K::kText}}, bodies::search_files},
      {"search_description", kState, kSync, {{"query", K::kText}}, bodies::search_description},
      {"add_folder", kState, kAsync, {{"path", K::kText}}, bodies::add_folder},
      {"remove_folder", kState, kSync, {{"id", K::kInteger}}, bodies::remove_folder},
      {"scan_folders", kState, kSync, {}, bodies::scan_folders},
      // Photo editing.
      {"update_tags", kState, kSync, {{"fileId", K::kInteger}, {"tags", K::kTextList}},
       bodies::update_tags},
      {"add_tags_to_files", kState, kSync, {{"fileIds", K::kIntegerList}, {"tags", K::kTextList}},
       bodies::add_tags_to_files},
      {"clear_tags_from_files", kState, kSync, {{"fileIds", K::kIntegerList}},
       bodies::clear_tags_from_files},
      {"toggle_color_tag", kState, kSync, {{"fileIds", K::kIntegerList}, {"color", K::kText}},
       bodies::toggle_color_tag},
      {"set_rating", kState, kSync, {{"fileId", K::kInteger}, {"rating", K::kInteger}},
       bodies::set_rating},
      {"set_rating_files", kState, kSync, {{"fileIds", K::kIntegerList}, {"rating", K::kInteger}},
       bodies::set_rating_files},
      {"update_description", kState, kSync, {{"id", K::kInteger}, {"description", K::kText}},
       bodies::update_description},
      {"get_file_tags", kState, kSync, {{"fileId", K::kInteger}}, bodies::get_file_tags},
      {"get_all_tags", kState, kSync, {}, bodies::get_all_tags},
      {"get_lens_list", kState, kSync, {}, bodies::get_lens_list},
      // Files and the system.
      {"export_files", kState, kSync, {{"fileIds", K::kIntegerList}, {"destDir", K::kText}},
       bodies::export_files},
      {"delete_files", kState, kSync, {{"fileIds", K::kIntegerList}}, bodies::delete_files},
      {"reveal_in_folder", kNoState, kSync, {{"path", K::kText}}, bodies::reveal_in_folder},
      {"set_wallpaper", kNoState, kSync, {{"path", K::kText}}, bodies::set_wallpaper},
      // Runs before setup too; a library open by then is held through the relaunch.
      {"restart_app", kStateIfSetUp, kSync, {}, bodies::restart_app},
      {"get_setting", kState, kSync, {{"key", K::kText}}, bodies::get_setting},
      {"set_setting", kState, kSync, {{"key", K::kText}, {"value", K::kText}}, bodies::set_setting},
      // Thumbnails, cache and duplicates.
      {"get_thumbnail", kState, kThumbnailJob, {{"path", K::kText}}, bodies::get_thumbnail},
      {"clear_cache", kState, kThumbnailJob, {}, bodies::clear_cache},
      {"find_duplicates", kState, kThumbnailJob, {{"scope", K::kOptionalDupScope}},
       bodies::find_duplicates},
      // AI and tagging.
      {"search", kState, kAiJob, {{"query", K::kText}, {"mode", K::kText}}, bodies::search,
       bodies::search_without_engine},
      {"add_custom_tag", kState, kAiJob, {{"name", K::kText}, {"threshold", K::kNumber}},
       bodies::add_custom_tag, bodies::add_custom_tag_without_engine},
      {"delete_custom_tag", kState, kAiJob, {{"id", K::kInteger}}, bodies::delete_custom_tag},
      {"run_ai_tagging", kState, kAsync, {{"tagIds", K::kOptionalIntegerList}},
       bodies::run_ai_tagging},
      {"clear_all_tags", kState, kAiJob, {}, bodies::clear_all_tags},
      {"process_file", kState, kSync, {{"fileId", K::kInteger}}, bodies::process_file},
      {"get_ai_status", kState, kSync, {}, bodies::get_ai_status},
      {"set_ai_provider", kState, kSync, {{"provider", K::kText}}, bodies::set_ai_provider},
      {"get_custom_tags", kState, kSync, {}, bodies::get_custom_tags},
      // Reject analysis.
      {"compute_reject_metrics", kState, kAsync, {}, bodies::compute_reject_metrics},
      // Diagnostics.
      {"get_logs", kNoState, kSync, {{"limit", K::kOptionalUnsigned}}, bodies::get_logs},
      {"set_debug_mode", kState, kSync, {{"enabled", K::kBool}}, bodies::set_debug_mode},
      {"report_js_event", kNoState, kSync, {{"kind", K::kText}, {"message", K::kText}},
       bodies::report_js_event},
      {"report_renderer", kNoState, kSync, {{"renderer", K::kText}}, bodies::report_renderer},
      // Update check.
      {"check_update", kNoState, kUpdateCheckJob, {}, bodies::check_update},
      // clang-format on
  };
  return table;
}

std::optional<JobKind> job_kind(CommandKind kind) {
  switch (kind) {
    case CommandKind::kThumbnailJob:
      return JobKind::kThumbnails;
    case CommandKind::kAiJob:
      return JobKind::kAi;
    case CommandKind::kUpdateCheckJob:
      return JobKind::kUpdateCheck;
    case CommandKind::kSync:
    case CommandKind::kAsync:
      break;
  }
  return std::nullopt;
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
