// What a command body receives and how it answers, and the registry of bodies by command
// name. Bodies live in commands_<group>.cpp, one file per group of commands; each group file
// adds its bodies in its add_<group>_bodies function, so a new body touches only its group
// file and never the dispatcher or the command table.
#pragma once

#include <atomic>
#include <functional>
#include <map>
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

// Takes the one answer of a call: the result's JSON, or its error text.
using Answer = std::function<void(Result<Json>)>;

// One call as its body sees it, after the dispatcher has bound it.
struct CommandCall {
  std::string_view name;            // the command table's own text: valid for the whole run
  std::shared_ptr<AppState> state;  // set exactly when the command declares the shared state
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
// library waits on the AI queue): on the blocking pool a few of them would hold every thread
// and starve thumbnails, searches and cache clearing. A thread that cannot be started is
// answered with its error text, and false returned.
bool run_guarded_on_own_thread(std::string command, Reply reply, std::function<void()> work);

// A body that ends in a value or an error text on the thread it runs on.
using ValueBody = std::function<Result<Json>(const CommandCall&)>;
// A body that answers through its Reply, possibly later from another task or a blocking job.
// The bodies of kAsyncJob commands are of this form: the blocking job answers when it ends,
// so no runtime thread waits for it.
using ReplyBody = std::function<void(CommandCall, Reply)>;
using CommandBody = std::variant<ValueBody, ReplyBody>;
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// The body of `name`, or null when it has none yet.
const CommandBody* find_command_body(std::string_view name);
// Every registered body, for checks against the command table.
const CommandBodies& command_bodies();

// The group files. Each adds the bodies of its group's commands.
void add_library_bodies(CommandBodies& bodies);     // listing and maintaining folders, photos
void add_editing_bodies(CommandBodies& bodies);     // tags, colour labels, ratings, lenses
void add_file_bodies(CommandBodies& bodies);        // files outside the library, settings
void add_ai_bodies(CommandBodies& bodies);          // AI search, custom tags, tagging
void add_diagnostic_bodies(CommandBodies& bodies);  // logs, debug mode, page reports
void add_cache_bodies(CommandBodies& bodies);       // thumbnails and the thumbnail cache
void add_system_bodies(CommandBodies& bodies);      // file manager, wallpaper, relaunch
void add_update_bodies(CommandBodies& bodies);      // the update check
void add_analysis_bodies(CommandBodies& bodies);    // duplicates and the reject analysis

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
