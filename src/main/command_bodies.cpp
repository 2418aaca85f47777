/*
 * Carries a command's outcome to its answer callback and turns failures on the way into error
 * answers. Copies of a Reply share one Channel, whose atomic flag lets the first answer through,
 * checked by writable, and whose destructor answers if none came. The run_guarded functions run
 * work here, on a new thread or on a lane, and send an escaping exception through that same Reply.
 */
#include "main/command_bodies.h"

#include <exception>
#include <utility>

#include "utils/detached_thread.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

// The dump is a trial whose text is discarded: it throws on a value that cannot be written, before
// the callback sees it.
Result<Json> writable(Result<Json> result) {
  if (!result) return make_error(to_valid_utf8(std::move(result).take_error().text));
  try {
    (void)result.value().dump();
    return result;
  } catch (const Json::exception& error) {
    return make_error(error.what());
  }
}

}  // namespace

struct Reply::Channel {
  std::string command;
  Answer answer;
  std::atomic<bool> answered{false};

  void deliver(Result<Json> result) {
    // The exchange picks one winner among racing threads. The flag is set before the callback
    // runs, so a callback that throws is not called again.
    if (answered.exchange(true)) return;
    answer(writable(std::move(result)));
  }

  ~Channel() {
    if (answered.load()) return;
    // A destructor must not throw; an answer callback that fails here has nobody to tell.
    try {
      deliver(make_error("command `" + command + "` ended without an answer"));
    } catch (...) {
    }
  }
};

Reply::Reply(std::string_view command, Answer answer) : channel_(std::make_shared<Channel>()) {
  channel_->command = std::string(command);
  channel_->answer = std::move(answer);
}

void Reply::operator()(Result<Json> result) const { channel_->deliver(std::move(result)); }

bool Reply::answered() const { return channel_->answered.load(); }

void run_guarded(std::string_view command, const Reply& reply, const std::function<void()>& work) {
  std::string what;
  try {
    work();
    // A normal return sends nothing, since work may have handed its Reply on.
    return;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  log_error(log_target::kVorn, "command {} failed: {}", command, what);
  std::string text = "internal error in command `";
  text.append(command).append("`: ").append(what);
  reply(make_error(std::move(text)));
}

bool run_guarded_on_own_thread(std::string command, Reply reply, std::function<void()> work) {
  // Reply is copied, not moved, because a failed start still answers through it below.
  Result<void> started = spawn_detached_thread(
      [command, reply, work = std::move(work)] { run_guarded(command, reply, work); });
  if (started) return true;
  reply(std::move(started).take_error());
  return false;
}

void run_guarded_on_lane(Runtime& runtime, JobKind kind, std::string command, Reply reply,
                         std::function<void()> work) {
  runtime.spawn_blocking(kind, [command = std::move(command), reply = std::move(reply),
                                work = std::move(work)] { run_guarded(command, reply, work); });
}

}  // namespace vorn
