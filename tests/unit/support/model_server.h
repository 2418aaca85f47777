// A scripted HTTP server on 127.0.0.1 for the model download tests: three bases under one
// port ("/m0", "/m1", "/m2"), each answering with the handler the test gives it, every
// request recorded. Small model files with their digests, and readers of the recorded
// "model-download" events, go with it.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/model_source.h"
#include "event_recorder.h"
#include "file_fixtures.h"
#include "update/update_check.h"
#include "utils/json.h"

namespace vorn::test {

struct SeenRequest {
  int base = 0;
  std::string path;  // below the base
  std::string range;
  std::string user_agent;
};

class ScriptedModelServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ScriptedModelServer() {
    server_.Get(R"(/m(\d)(/.*))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  const int base = std::stoi(request.matches[1]);
                  Handler handler;
                  {
                    std::lock_guard lock(mutex_);
                    seen_.push_back({base, request.matches[2], request.get_header_value("Range"),
                                     request.get_header_value("User-Agent")});
                    if (auto found = handlers_.find(base); found != handlers_.end())
                      handler = found->second;
                  }
                  if (handler) {
                    handler(request, response);
                  } else {
                    response.status = 404;
                  }
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~ScriptedModelServer() {
    release();
    server_.stop();
    thread_.join();
  }

  ScriptedModelServer(const ScriptedModelServer&) = delete;
  ScriptedModelServer& operator=(const ScriptedModelServer&) = delete;

  std::string base(int index) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/m" + std::to_string(index);
  }
  std::vector<std::string> bases() const { return {base(0), base(1), base(2)}; }

  void on(int base, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[base] = std::move(handler);
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<SeenRequest> requests_to(int base) const {
    std::vector<SeenRequest> found;
    for (const SeenRequest& seen : requests()) {
      if (seen.base == base) found.push_back(seen);
    }
    return found;
  }

  // Blocks the calling handler until the server is torn down (or 10 s pass).
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
  }

 private:
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<int, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Writes `body` in 8 KiB chunks without a Content-Length: the server then sends it as it is,
// never rewritten as a range of itself. With `drop_after`, the connection is cut once that
// many bytes have gone out.
inline void reply_bytes(httplib::Response& response, int status, std::string body,
                        std::optional<std::size_t> drop_after = std::nullopt) {
  response.status = status;
  response.set_chunked_content_provider(
      "application/octet-stream",
      [body = std::move(body), drop_after](std::size_t offset, httplib::DataSink& sink) {
        const std::size_t end = std::min(body.size(), drop_after.value_or(body.size()));
        if (offset >= end) {
          if (drop_after) return false;
          sink.done();
          return true;
        }
        const std::size_t length = std::min<std::size_t>(8192, end - offset);
        return sink.write(body.data() + offset, length);
      });
}

// Serves `content` as a server that honours "Range: bytes=N-": 206 from N with its
// Content-Range, 416 when N is not inside the content, 200 without a Range header.
inline void reply_with_ranges(const httplib::Request& request, httplib::Response& response,
                              const std::string& content) {
  const std::string range = request.get_header_value("Range");
  if (range.empty()) return reply_bytes(response, 200, content);
  const std::size_t from = std::stoull(range.substr(range.find('=') + 1));
  if (from >= content.size()) {
    response.status = 416;
    return;
  }
  response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                           std::to_string(content.size() - 1) + "/" +
                                           std::to_string(content.size()));
  reply_bytes(response, 206, content.substr(from));
}

// Deterministic bytes that differ from file to file.
inline std::string model_bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 977) & 0xff);
  }
  return bytes;
}

inline std::string sha256_of(const std::filesystem::path& scratch, const std::string& content) {
  const std::filesystem::path path = scratch / "digest-input";
  write_file(path, content);
  std::string digest = file_sha256_hex(path).value();
  std::filesystem::remove(path);
  return digest;
}

// One model file served from the scripted server: its row and its true content.
struct ServedModel {
  ModelFile row;
  std::string content;
};

// A row whose url is written with base 0, as the table's urls are.
inline ServedModel served_model(const ScriptedModelServer& server,
                                const std::filesystem::path& scratch, std::string name,
                                std::size_t size, char seed) {
  std::string content = model_bytes(size, seed);
  ModelFile row{name, server.base(0) + "/repo/" + name, sha256_of(scratch, content), size};
  return {std::move(row), std::move(content)};
}

inline ModelSource served_source(const ScriptedModelServer& server,
                                 const std::vector<ServedModel>& models) {
  ModelSource source{{}, server.bases(), server.base(0), true};
  for (const ServedModel& model : models) source.files.push_back(model.row);
  return source;
}

// The payloads of the "model-download" events `recorder` kept, in emit order.
inline std::vector<Json> download_payloads(EventRecorder& recorder) {
  constexpr std::string_view kPrefix = "model-download ";
  std::vector<Json> found;
  for (const std::string& line : recorder.events()) {
    if (line.starts_with(kPrefix)) found.push_back(Json::parse(line.substr(kPrefix.size())));
  }
  return found;
}

// Those payloads without the per-chunk progress ("downloading" with an empty message).
inline std::vector<Json> download_milestones(EventRecorder& recorder) {
  std::vector<Json> found;
  for (const Json& payload : download_payloads(recorder)) {
    if (payload["status"] != "downloading" || payload["message"] != "") found.push_back(payload);
  }
  return found;
}

// "status|file_name|message" of a payload: compact enough to compare event sequences.
inline std::string event_line(const Json& payload) {
  return payload["status"].get<std::string>() + "|" + payload["file_name"].get<std::string>() +
         "|" + payload["message"].get<std::string>();
}

}  // namespace vorn::test
