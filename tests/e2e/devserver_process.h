// A vorn-devserver child process on temporary folders, reached over HTTP as the page reaches
// it: command calls with the token header, and the server-sent event stream.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vorn::e2e {

class DevserverProcess {
 public:
  // Starts `vorn-devserver --port 0 ARGS...` and reads its first line; check ok() first.
  // Without --mirrors or --manifest-url in ARGS, the model downloads and the update check go
  // to a loopback port where nothing listens: no test reaches past the machine.
  explicit DevserverProcess(std::vector<std::string> args) {
    const std::pair<std::string, std::string> loopback_defaults[] = {
        {"--mirrors", "http://127.0.0.1:9"},
        {"--manifest-url", "http://127.0.0.1:9/version.json"}};
    for (const auto& [flag, value] : loopback_defaults) {
      if (std::find(args.begin(), args.end(), flag) == args.end()) {
        args.insert(args.end(), {flag, value});
      }
    }
    args.insert(args.begin(), {VORN_DEVSERVER_PATH, "--port", "0"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned =
        posix_spawn(&pid_, VORN_DEVSERVER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* stream = ::fdopen(out[0], "r");
    char line[512] = {};
    const bool got_line = spawned == 0 && std::fgets(line, sizeof line, stream) != nullptr;
    std::fclose(stream);
    const std::string first = line;
    std::smatch match;
    if (got_line &&
        std::regex_match(
            first, match,
            std::regex(R"(vorn-devserver http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)"))) {
      port_ = std::stoi(match[1]);
      token_ = match[2];
    }
  }
  ~DevserverProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DevserverProcess(const DevserverProcess&) = delete;
  DevserverProcess& operator=(const DevserverProcess&) = delete;

  // Ends the server as a crash or a kill -9 would: nothing of it runs after the signal.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  std::unique_ptr<httplib::Client> client(int timeout_seconds = 30) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(timeout_seconds, 0);
    return c;
  }

  // The reply of one command call: {"ok": value} or {"err": text}.
  nlohmann::json call(const std::string& command, const nlohmann::json& args) const {
    auto reply = client()->Post("/ipc/" + command, {{"X-Vorn-Token", token_}}, args.dump(),
                                "application/json");
    EXPECT_TRUE(reply) << command;
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command;
    return nlohmann::json::parse(reply->body);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// The server's event stream, read on a thread of its own from construction to destruction.
class EventStream {
 public:
  struct Event {
    std::string name;
    nlohmann::json data;
  };

  explicit EventStream(const DevserverProcess& server)
      : client_(server.client(120)), reader_([this, path = "/events?token=" + server.token()] {
          client_->Get(path, [this](const char* data, std::size_t length) {
            std::lock_guard lock(mutex_);
            pending_.append(data, length);
            take_frames();
            changed_.notify_all();
            return !stopped_;
          });
        }) {}
  ~EventStream() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    client_->stop();
    reader_.join();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits for the stream's opening comment, which the server sends at once.
  bool wait_open(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return opened_; });
  }

  // Waits until an event from index `from` on satisfies `matches`.
  template <class Matches>
  bool wait_for(Matches matches, std::chrono::seconds timeout, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (matches(events_[i])) return true;
      }
      return false;
    });
  }

  // The number of events received so far.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Moves every complete frame ("event: NAME\ndata: JSON\n\n", or a ": comment") out of the
  // received text. REQUIRES: mutex_ held.
  void take_frames() {
    for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos;) {
      const std::string frame = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      if (frame.starts_with(":")) {
        opened_ = true;
        continue;
      }
      const std::size_t data = frame.find("\ndata: ");
      if (!frame.starts_with("event: ") || data == std::string::npos) continue;
      events_.push_back({frame.substr(7, data - 7),
                         nlohmann::json::parse(frame.substr(data + 7), nullptr, false)});
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::vector<Event> events_;
  bool opened_ = false;
  bool stopped_ = false;
  std::unique_ptr<httplib::Client> client_;
  std::thread reader_;
};

}  // namespace vorn::e2e
