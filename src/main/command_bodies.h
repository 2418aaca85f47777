// What a command body receives and how it answers, and the bodies of the 43 commands. Bodies
// live in commands_<group>.cpp, one file per group of commands, in the namespace `bodies`; the
// command table (dispatcher.cpp) names each one in its command's row.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "main/app_state.h"
#include "main/command_args.h"
#include "utils/events.h"
#include "utils/json.h"
#include "utils/result.h"
#include "utils/runtime.h"

namespace vorn {

// The answer of every multi-file command given an empty list.
inline constexpr std::string_view kNoFilesSelected = "no files selected";

// Takes the one answer of a call: the result's JSON, or its error text.
using Answer = std::function<void(Result<Json>)>;

// One call as its body sees it, after the dispatcher has bound it.
struct CommandCall {
  std::string_view name;  // the command table's own text: valid for the whole run
  // Set when the command requires the shared state, or uses it once set up and setup has
  // finished (StateUse, dispatcher.h); null otherwise.
  std::shared_ptr<AppState> state;
  std::shared_ptr<EventSink> app;
  Runtime* runtime = nullptr;
  BoundArgs args;
};

// The answer channel of one call, shared by every copy, so a body may pass it on to the task
// or job that finishes the command.
//
// Only the first answer is delivered; later ones are dropped. An error text with invalid UTF-8
// has those bytes replaced, as it is only shown. A success value that cannot be written as
// JSON (invalid UTF-8 in a text) is answered as the JSON writer's error text and never
// repaired: its texts may be paths the page sends back, and a repaired path names another
// file. Shown-only texts in values are made valid where they are produced (the log ring).
// When the last copy goes away unanswered (a body that lost its reply, or work dropped by a
// stopping runtime) the call is answered "command `NAME` ended without an answer".
class Reply {
 public:
  Reply(std::string_view command, Answer answer);
  void operator()(Result<Json> result) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// Runs `work` for `command` and answers an exception escaping it, so a throwing body still
// answers its call: "internal error in command `COMMAND`: WHAT" (logged as an error too).
// An answer given before the exception stands.
void run_guarded(std::string_view command, const Reply& reply, const std::function<void()>& work);

// Runs `work` guarded on a thread of its own, for a job that can take hours (tagging a whole
// library waits on the AI queue): on a lane a few of them would hold every thread and starve
// the searches and custom tags behind them. A thread that cannot be started is
// answered with its error text, and false returned.
bool run_guarded_on_own_thread(std::string command, Reply reply, std::function<void()> work);

// Runs `work` guarded as a job of `runtime`'s lane for `kind`. A job the lane drops (the
// runtime stopping) is answered as a Reply whose last copy went away.
void run_guarded_on_lane(Runtime& runtime, JobKind kind, std::string command, Reply reply,
                         std::function<void()> work);

// A body that ends in a value or an error text on the thread it runs on.
using ValueBody = std::function<Result<Json>(const CommandCall&)>;
// A body that answers through its Reply, possibly later from another task, job or thread:
// for a command that must do part of its work where it was called before handing the rest on.
using ReplyBody = std::function<void(CommandCall, Reply)>;
using CommandBody = std::variant<ValueBody, ReplyBody>;
// For a job that can do nothing in some state of the program: the error text to answer at once,
// where the call was bound, instead of after the jobs queued on its lane before it;
// nothing when the body is to run.
using EarlyRefusal = std::function<std::optional<std::string>(const CommandCall&)>;

namespace bodies {

// commands_library.cpp: listing and maintaining folders and photos.
Result<Json> get_folders(const CommandCall& call);
Result<Json> get_folder_tree(const CommandCall& call);
Result<Json> get_photos(const CommandCall& call);
Result<Json> search_files(const CommandCall& call);
Result<Json> search_description(const CommandCall& call);
void add_folder(CommandCall call, Reply reply);
Result<Json> remove_folder(const CommandCall& call);
Result<Json> scan_folders(const CommandCall& call);

// commands_editing.cpp: tags, colour labels, ratings, descriptions, lenses.
Result<Json> update_tags(const CommandCall& call);
Result<Json> add_tags_to_files(const CommandCall& call);
Result<Json> clear_tags_from_files(const CommandCall& call);
Result<Json> toggle_color_tag(const CommandCall& call);
Result<Json> set_rating(const CommandCall& call);
Result<Json> set_rating_files(const CommandCall& call);
Result<Json> update_description(const CommandCall& call);
Result<Json> get_file_tags(const CommandCall& call);
Result<Json> get_all_tags(const CommandCall& call);
Result<Json> get_lens_list(const CommandCall& call);

// commands_files.cpp: files outside the library, settings.
Result<Json> export_files(const CommandCall& call);
Result<Json> delete_files(const CommandCall& call);
Result<Json> get_setting(const CommandCall& call);
Result<Json> set_setting(const CommandCall& call);

// commands_system.cpp: file manager, wallpaper, relaunch.
Result<Json> reveal_in_folder(const CommandCall& call);
Result<Json> set_wallpaper(const CommandCall& call);
Result<Json> restart_app(const CommandCall& call);

// commands_cache.cpp: thumbnails and the thumbnail cache.
Result<Json> get_thumbnail(const CommandCall& call);
Result<Json> clear_cache(const CommandCall& call);

// commands_analysis.cpp: duplicates and the reject analysis.
Result<Json> find_duplicates(const CommandCall& call);
void compute_reject_metrics(CommandCall call, Reply reply);

// commands_ai.cpp: AI search, custom tags, tagging, the engine's provider.
Result<Json> search(const CommandCall& call);
Result<Json> add_custom_tag(const CommandCall& call);
// "AI engine not ready ..." while no engine is loaded, for a semantic search and for a valid
// new custom tag (whose name the engine embeds); the call is logged as its body would.
std::optional<std::string> search_without_engine(const CommandCall& call);
std::optional<std::string> add_custom_tag_without_engine(const CommandCall& call);
Result<Json> delete_custom_tag(const CommandCall& call);
void run_ai_tagging(CommandCall call, Reply reply);
Result<Json> clear_all_tags(const CommandCall& call);
Result<Json> process_file(const CommandCall& call);
Result<Json> get_ai_status(const CommandCall& call);
Result<Json> set_ai_provider(const CommandCall& call);
Result<Json> get_custom_tags(const CommandCall& call);

// commands_diagnostics.cpp: logs, debug mode, page reports.
Result<Json> get_logs(const CommandCall& call);
Result<Json> set_debug_mode(const CommandCall& call);
Result<Json> report_js_event(const CommandCall& call);
Result<Json> report_renderer(const CommandCall& call);

// commands_update.cpp: the update check.
Result<Json> check_update(const CommandCall& call);

}  // namespace bodies

// A library call's result as an answer: a value as its JSON (an absent optional and a void
// result as null), an error as its text unchanged.
template <class T>
Result<Json> to_answer(Result<T> result) {
  if (!result) return std::move(result).take_error();
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    T value = std::move(result).value();
    if constexpr (requires {
                    value.has_value();
                    *value;
                  }) {
      return value ? Json(std::move(*value)) : Json(nullptr);
    } else {
      return Json(std::move(value));
    }
  }
}

}  // namespace vorn
