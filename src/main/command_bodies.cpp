#include "main/command_bodies.h"

#include <exception>
#include <utility>

#include "utils/detached_thread.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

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
  Result<void> started = spawn_detached_thread(
      [command, reply, work = std::move(work)] { run_guarded(command, reply, work); });
  if (started) return true;
  reply(std::move(started).take_error());
  return false;
}

const CommandBodies& command_bodies() {
  static const CommandBodies bodies = [] {
    CommandBodies all;
    add_library_bodies(all);
    add_editing_bodies(all);
    add_file_bodies(all);
    add_ai_bodies(all);
    add_diagnostic_bodies(all);
    add_cache_bodies(all);
    add_system_bodies(all);
    add_update_bodies(all);
    add_analysis_bodies(all);
    return all;
  }();
  return bodies;
}

const CommandBody* find_command_body(std::string_view name) {
  const CommandBodies& bodies = command_bodies();
  const auto found = bodies.find(name);
  return found == bodies.end() ? nullptr : &found->second;
}

}  // namespace vorn
