// The AI side end to end through a real vorn-devserver with the tiny generated encoders: the
// model pass (one file fetched from a loopback mirror, two already in the model folder), the
// engine load, every added photo embedded by the queue, a custom tag matched by a tagging run,
// a search by description, and the eyes-closed pass of the reject analysis.
//
// The tiny encoders make every image embedding the unit vector u or -u by the sign of the
// image's mean pixel, and every text embedding u: bright photos score 1 against any text,
// dark ones -1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../unit/support/file_fixtures.h"
#include "../unit/support/image_fixtures.h"
#include "devserver_process.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr auto kWait = std::chrono::seconds(60);
// The model folder's files, sorted: all it holds once a pass has ended.
const std::vector<std::string> kModelNames = {"text_model_int8.onnx", "tokenizer.json",
                                              "vision_model_int8.onnx"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string sha256_of(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char digest[65] = {};
  const bool read = pipe != nullptr && std::fread(digest, 1, 64, pipe) == 64;
  if (pipe != nullptr) ::pclose(pipe);
  EXPECT_TRUE(read) << command;
  return digest;
}

// A model mirror on 127.0.0.1 whose replies wait until open() is called, so that the test's
// event stream is listening before the download starts.
class GatedMirror {
 public:
  explicit GatedMirror(std::map<std::string, std::string> files) : files_(std::move(files)) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      user_agents_.push_back(request.get_header_value("User-Agent"));
      opened_.wait(lock, [this] { return open_; });
      const auto file = files_.find(request.path);
      if (file == files_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(file->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~GatedMirror() {
    open();
    server_.stop();
    thread_.join();
  }

  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::string base(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  std::vector<std::string> user_agents() {
    const std::lock_guard lock(mutex_);
    return user_agents_;
  }

 private:
  std::map<std::string, std::string> files_;  // request path -> body
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::string> user_agents_;
};

std::string milestone(const json& payload) {
  return payload["status"].get<std::string>() + "|" + payload["file_name"].get<std::string>() +
         "|" + payload["message"].get<std::string>();
}

// How many of the devserver's last 1000 log lines hold `text`.
std::size_t log_count(const DevserverProcess& server, const std::string& text) {
  std::size_t count = 0;
  for (const json& line : server.call("get_logs", {{"limit", 1000}}).value("ok", json::array())) {
    if (line.get<std::string>().find(text) != std::string::npos) ++count;
  }
  return count;
}

// Waits until the log holds `text` `count` times; the bound only ends a failing test.
bool log_reaches(const DevserverProcess& server, const std::string& text, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (log_count(server, text) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits until "get_ai_status" answers a text that begins with `prefix`; the bound only ends a
// failing test.
bool status_reaches(const DevserverProcess& server, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!server.call("get_ai_status", json::object()).value("ok", "").starts_with(prefix)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

template <class Matches>
std::size_t first_index_of(EventStream& events, Matches matches) {
  const std::vector<EventStream::Event> seen = events.events();
  std::size_t i = 0;
  while (i < seen.size() && !matches(seen[i])) ++i;
  return i;
}

class AiE2e : public ::testing::Test {
 protected:
  AiE2e() {
    fs::remove_all(root_);
    fs::create_directories(models_);
    fs::create_directories(photos_);
    for (const char* name : {"text_model_int8.onnx", "tokenizer.json"}) {
      fs::copy_file(fixtures_ / name, models_ / name);
    }
    test::convert_to(photos_ / "white.png", {"-size", "32x24", "xc:white"});
    test::convert_to(photos_ / "light.jpg", {"-size", "32x24", "xc:gray80"});
    test::convert_to(photos_ / "black.png", {"-size", "32x24", "xc:black"});
    test::convert_to(photos_ / "dark.jpg", {"-size", "32x24", "xc:gray20"});
  }
  ~AiE2e() override { fs::remove_all(root_); }

  // The --model-files table of the three fixtures, their urls on `first_base`.
  fs::path write_model_files(const std::string& first_base) {
    json rows = json::array();
    for (const char* name : {"vision_model_int8.onnx", "text_model_int8.onnx", "tokenizer.json"}) {
      const fs::path source =
          name == std::string("vision_model_int8.onnx") ? vision_source_ : fixtures_ / name;
      rows.push_back({{"name", name},
                      {"size", fs::file_size(source)},
                      {"sha256", sha256_of(source)},
                      {"url", first_base + "/" + name}});
    }
    const fs::path path = root_ / "model-files.json";
    std::ofstream(path) << rows.dump();
    return path;
  }

  struct Started {
    std::unique_ptr<DevserverProcess> server;
    std::unique_ptr<EventStream> events;  // destroyed before the server
    bool ok = false;
  };

  // A devserver on the model folder, fetching what is missing from the three bases of
  // `mirror`, which answers only once the event stream is open so that it sees the download.
  Started start_server(GatedMirror& mirror) {
    const fs::path model_files = write_model_files(mirror.base("m0"));
    Started started;
    started.server = std::make_unique<DevserverProcess>(std::vector<std::string>{
        "--data-dir", (root_ / "data").string(), "--model-dir", models_.string(), "--model-files",
        model_files.string(), "--mirrors",
        mirror.base("m0") + "," + mirror.base("m1") + "," + mirror.base("m2")});
    if (!started.server->ok()) return started;
    started.events = std::make_unique<EventStream>(*started.server);
    started.ok = started.events->wait_open(std::chrono::seconds(10));
    mirror.open();
    return started;
  }

  // Display path -> photo record, from "get_photos".
  static std::map<std::string, json> photos(const DevserverProcess& server) {
    std::map<std::string, json> by_path;
    const json listed = server.call("get_photos", {{"folderId", nullptr}});
    for (const json& photo : listed.value("ok", json::array())) by_path[photo["path"]] = photo;
    return by_path;
  }

  static bool queue_status(EventStream& events, int done, bool tagging) {
    return events.wait_for(
        [&](const EventStream::Event& event) {
          return event.name == "ai-queue-status" &&
                 event.data == json({{"done", done}, {"remaining", 0}, {"tagging", tagging}});
        },
        kWait);
  }

  const fs::path fixtures_ = VORN_TEST_MODEL_FIXTURES;
  const fs::path root_ = fs::temp_directory_path() / ("vorn-ai-e2e-" + std::to_string(::getpid()));
  const fs::path models_ = root_ / "models";
  // The file whose size and digest the table gives for the vision encoder.
  fs::path vision_source_ = fixtures_ / "vision_model_int8.onnx";
  const fs::path photos_ = root_ / "photos";
  const std::set<std::string> bright_ = {(photos_ / "white.png").string(),
                                         (photos_ / "light.jpg").string()};
};

TEST_F(AiE2e, models_pass_embeds_tags_searches_and_checks_eyes_with_the_tiny_encoders) {
  GatedMirror mirror(
      {{"/m0/vision_model_int8.onnx", read_file(fixtures_ / "vision_model_int8.onnx")}});
  const Started started = start_server(mirror);
  ASSERT_TRUE(started.ok);
  const DevserverProcess& server = *started.server;
  EventStream& events = *started.events;

  // The model pass: the missing vision encoder is fetched, the other two are intact.
  const auto pass_result = [](const EventStream::Event& event) {
    return event.name == "model-download" && event.data["file_name"] == "-";
  };
  ASSERT_TRUE(events.wait_for(pass_result, kWait));
  // The pass's own closing event, then the identical one of the downloader task.
  ASSERT_TRUE(events.wait_for(pass_result, kWait, first_index_of(events, pass_result) + 1));
  std::vector<std::string> milestones;
  for (const EventStream::Event& event : events.events()) {
    if (event.name == "model-download" && event.data["status"] != "downloading") {
      milestones.push_back(milestone(event.data));
    }
  }
  EXPECT_THAT(milestones,
              ElementsAre("locked|vision_model_int8.onnx|verified",
                          "locked|text_model_int8.onnx|verified (cached)",
                          "locked|tokenizer.json|verified (cached)", "locked|-|all models verified",
                          "locked|-|all models verified"));
  EXPECT_THAT(mirror.user_agents(), ElementsAre("vorn-model-downloader"));
  EXPECT_EQ(read_file(models_ / "vision_model_int8.onnx"),
            read_file(fixtures_ / "vision_model_int8.onnx"));
  EXPECT_FALSE(fs::exists(models_ / "vision_model_int8.onnx.part"));

  // Every added photo is embedded by the queue once the engine is loaded.
  const json added = server.call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  ASSERT_TRUE(queue_status(events, 4, false));
  std::map<std::string, json> indexed = photos(server);
  ASSERT_EQ(indexed.size(), 4u);
  for (const auto& [path, photo] : indexed) EXPECT_EQ(photo["ai_processed"], 3) << path;
  EXPECT_EQ(server.call("get_ai_status", json::object()), json({{"ok", "locked:cpu"}}));

  // A custom tag, matched by a tagging run: the bright photos score 1 > 0.5, the dark ones -1.
  const json tag = server.call("add_custom_tag", {{"name", "  sunny "}, {"threshold", 0.5}});
  ASSERT_TRUE(tag.contains("ok")) << tag;
  const json custom = server.call("get_custom_tags", json::object());
  ASSERT_EQ(custom["ok"].size(), 1u) << custom;
  EXPECT_EQ(custom["ok"][0]["name"], "sunny");
  EXPECT_EQ(custom["ok"][0]["id"], tag["ok"]);
  EXPECT_EQ(server.call("run_ai_tagging", {{"tagIds", nullptr}}), json({{"ok", 4}}));
  ASSERT_TRUE(queue_status(events, 8, true));
  for (const auto& [path, photo] : photos(server)) {
    const json links = server.call("get_file_tags", {{"fileId", photo["id"]}});
    ASSERT_EQ(links["ok"].size(), 1u) << path << links;
    const json& link = links["ok"][0];
    EXPECT_EQ(link["source"], 1) << path;
    if (bright_.contains(path)) {
      EXPECT_EQ(link["name"], "sunny") << path;
      EXPECT_NEAR(link["confidence"].get<double>(), 1.0, 1e-5) << path;
    } else {
      EXPECT_EQ(link["name"], "unknown") << path;
      EXPECT_EQ(link["confidence"], 1.0) << path;
    }
  }
  const json by_tag = server.call("search", {{"query", "sunny"}, {"mode", "tag"}});
  ASSERT_TRUE(by_tag.contains("ok")) << by_tag;
  std::set<std::string> tagged;
  for (const json& photo : by_tag["ok"]) tagged.insert(photo["path"]);
  EXPECT_EQ(tagged, bright_);

  // Search by description: every photo, best first, bright ones at 1 and dark ones at -1.
  const json found = server.call("search", {{"query", "a sunny beach"}, {"mode", "semantic"}});
  ASSERT_TRUE(found.contains("ok")) << found;
  ASSERT_EQ(found["ok"].size(), 4u) << found;
  for (std::size_t i = 0; i < 4; ++i) {
    const json& photo = found["ok"][i];
    const double expected = i < 2 ? 1.0 : -1.0;
    EXPECT_EQ(bright_.contains(photo["path"]), i < 2) << photo;
    EXPECT_NEAR(photo["score"].get<double>(), expected, 1e-5) << photo;
    if (i > 0) {
      EXPECT_LE(photo["score"].get<double>(), found["ok"][i - 1]["score"].get<double>());
    }
  }

  // The eyes-closed pass scores the stored embeddings against "closed eyes" (> 0.11).
  EXPECT_EQ(server.call("compute_reject_metrics", json::object()), json({{"ok", nullptr}}));
  for (const auto& [path, photo] : photos(server)) {
    EXPECT_EQ(photo.value("eyes_closed", -1), bright_.contains(path) ? 1 : 0) << path;
  }
}

TEST_F(AiE2e, a_right_size_file_of_wrong_content_is_deleted_fetched_again_and_loaded) {
  const std::string text_model = read_file(fixtures_ / "text_model_int8.onnx");
  GatedMirror mirror({{"/m1/text_model_int8.onnx", text_model}});  // the first base answers 404
  fs::copy_file(fixtures_ / "vision_model_int8.onnx", models_ / "vision_model_int8.onnx");
  const std::string torn(text_model.size(), 'x');
  std::ofstream(models_ / "text_model_int8.onnx", std::ios::binary | std::ios::trunc) << torn;
  const Started started = start_server(mirror);
  ASSERT_TRUE(started.ok);
  const DevserverProcess& server = *started.server;

  ASSERT_TRUE(log_reaches(server, "AI engine loaded (backend=cpu)", 1));
  EXPECT_EQ(read_file(models_ / "text_model_int8.onnx"), text_model);
  EXPECT_EQ(test::folder_names(models_), kModelNames);
  EXPECT_EQ(mirror.user_agents().size(),
            2u);  // a 404 from the first base, the file from the second
  EXPECT_EQ(server.call("get_ai_status", json::object()), json({{"ok", "locked:cpu"}}));
}

TEST_F(AiE2e, a_file_that_passes_its_check_but_does_not_load_leaves_the_ai_degraded) {
  // Not a model, yet the table gives its digest: the check passes and the load fails.
  const std::string not_a_model = std::string(4096, '\x7f') + "not an ONNX graph";
  vision_source_ = root_ / "not-a-model.onnx";
  std::ofstream(vision_source_, std::ios::binary) << not_a_model;
  GatedMirror mirror({{"/m0/vision_model_int8.onnx", not_a_model}});
  fs::copy_file(vision_source_, models_ / "vision_model_int8.onnx");
  const Started started = start_server(mirror);
  ASSERT_TRUE(started.ok);
  const DevserverProcess& server = *started.server;

  // The file is the published one: a load failure is the engine's, its error is the status,
  // and no second pass fetches or moves anything.
  ASSERT_TRUE(status_reaches(server, "degraded: AI error: vision: "));
  EXPECT_EQ(log_count(server, "AI engine load failed: AI error: vision: "), 1u);
  EXPECT_EQ(log_count(server, "models verified — loading engine"), 1u);
  EXPECT_EQ(read_file(models_ / "vision_model_int8.onnx"), not_a_model);
  EXPECT_EQ(test::folder_names(models_), kModelNames);
  EXPECT_THAT(mirror.user_agents(), ::testing::IsEmpty());
}

TEST_F(AiE2e, a_damaged_file_no_mirror_serves_leaves_the_ai_degraded_and_never_loaded) {
  GatedMirror mirror({});  // every request answers 404
  fs::copy_file(fixtures_ / "vision_model_int8.onnx", models_ / "vision_model_int8.onnx");
  std::ofstream(models_ / "text_model_int8.onnx", std::ios::binary | std::ios::trunc)
      << std::string(fs::file_size(fixtures_ / "text_model_int8.onnx"), 'x');
  const Started started = start_server(mirror);
  ASSERT_TRUE(started.ok);
  const DevserverProcess& server = *started.server;
  EventStream& events = *started.events;

  const std::string failure =
      "download error: all mirrors failed for text_model_int8.onnx: HTTP 404 Not Found";
  ASSERT_TRUE(events.wait_for(
      [&](const EventStream::Event& event) {
        return event.name == "model-download" &&
               event.data == json({{"status", "error"},
                                   {"file_name", "-"},
                                   {"progress", 1.0},
                                   {"message", "AI degraded: " + failure},
                                   {"sha256_mismatch", nullptr},
                                   {"mirror", "-"}});
      },
      kWait));
  EXPECT_EQ(mirror.user_agents().size(), 3u);  // one 404 per base
  EXPECT_EQ(server.call("get_ai_status", json::object()), json({{"ok", "degraded: " + failure}}));

  // A load asked for now refuses the files that failed verification before the runtime
  // sees them, and says so in the status.
  EXPECT_EQ(server.call("set_ai_provider", {{"provider", "cpu"}}), json({{"ok", nullptr}}));
  const json refused = {{"ok", "degraded: model error: text_model_int8.onnx: missing"}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.call("get_ai_status", json::object()) != refused &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server.call("get_ai_status", json::object()), refused);
  EXPECT_EQ(server.call("search", {{"query", "beach"}, {"mode", "semantic"}}),
            json({{"err", "AI engine not ready (models not locked)"}}));
}

}  // namespace
}  // namespace vorn::e2e
