// The command dispatcher: the one entry both shells hand every page call to. It knows the 43
// commands by name (byte for byte: no case folding, trimming or prefixes), binds their
// arguments by the command table, runs them on the thread their kind prescribes and answers
// each call exactly once.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "main/command_args.h"
#include "main/command_bodies.h"
#include "utils/events.h"
#include "utils/runtime.h"

namespace vorn {

struct CommandContext {
  std::shared_ptr<AppState> state;  // null until setup has finished
  std::shared_ptr<EventSink> app;
  Runtime* runtime = nullptr;
};

// kSync commands run on the serial command thread, one at a time in arrival order, so a long
// scan or export never freezes the window; kAsync commands run as tasks of the async runtime,
// side by side. A job command (the k...Job kinds) is bound as such a task too, and its body then
// runs as a job of the lane of its kind of work (utils/runtime.h): it blocks (disk, network,
// inference, the engine lock), which no runtime thread may, and holds no thread that another
// kind of work waits for.
enum class CommandKind { kSync, kAsync, kThumbnailJob, kAiJob, kUpdateCheckJob };

// The lane a job command's body runs on; nothing for the other kinds.
std::optional<JobKind> job_kind(CommandKind kind);

// What a command takes of the shared AppState.
enum class StateUse {
  kNone,      // nothing; runs at any time
  kRequired,  // the state; refused until setup has finished
  kIfSetUp,   // nothing it needs; runs at any time and is given the state once there is one
};

struct CommandSpec {
  std::string_view name;
  StateUse state_use = StateUse::kNone;
  CommandKind kind = CommandKind::kSync;
  std::vector<ArgSpec> args;            // in binding order
  CommandBody body;                     // runs once the arguments are bound
  EarlyRefusal refuse_early = nullptr;  // job kinds only: asked before the job is queued
};

// All 43 commands, each with its body.
const std::vector<CommandSpec>& command_table();
// The command named exactly `name`, or null.
const CommandSpec* find_command(std::string_view name);

// Parses `body` (JSON text; an empty body counts as {}) and runs the command. Sync commands
// run on runtime->run_command (serial, in arrival order), async ones on runtime->spawn; the
// parsing and binding run there too, never on the caller's thread. The body of a job command
// then runs on runtime->spawn_blocking with the command's job_kind.
//
// Answers, each exactly once:
//   unknown name: "command `NAME` not found" (at once, on the caller's thread);
//   body not JSON, a bad argument: the texts of command_args.h;
//   shared state required before setup finished: "command `NAME` needs the state `state`,
//     which is not available before setup has finished";
//   a body that throws: "internal error in command `NAME`: WHAT";
//   otherwise the body's value or error text.
// REQUIRES: context.runtime is set and outlives the call.
void dispatch_command(const CommandContext& context, std::string_view name, std::string_view body,
                      Answer answer);

}  // namespace vorn
