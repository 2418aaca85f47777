// Starts the real vorn-devserver on a temporary data folder and talks to it over HTTP as the
// page does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class DevserverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("vorn-devserver-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "secret";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data_dir = (root_ / "data").string();
    // Model downloads go to a closed loopback port, so the test never reaches the network.
    const char* argv[] = {VORN_DEVSERVER_PATH, "--port", "0", "--data-dir", data_dir.c_str(),
                          "--mirrors", "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c",
                          nullptr};
    ASSERT_EQ(posix_spawn(&pid_, VORN_DEVSERVER_PATH, &actions, nullptr,
                          const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    FILE* stream = ::fdopen(out[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr) << "the server printed nothing";
    std::fclose(stream);
    first_line_ = line;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first_line_, match,
                                 std::regex(R"(vorn-devserver http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)")))
        << first_line_;
    port_ = std::stoi(match[1]);
    token_ = match[2];
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  static httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

  // The reply of one command call, as JSON.
  static json call(const std::string& command, const json& args) {
    auto reply = client().Post("/ipc/" + command, {{"X-Vorn-Token", token_}}, args.dump(),
                               "application/json");
    EXPECT_TRUE(reply) << command;
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command;
    return json::parse(reply->body);
  }

  static int status_of(const std::string& path, const httplib::Headers& headers = {}) {
    auto reply = client().Get(path, headers);
    return reply ? reply->status : -1;
  }

  static std::string asset_path(const fs::path& file) {
    return "/asset?token=" + token_ + "&path=" + httplib::detail::encode_query_param(file.string());
  }

  static inline fs::path root_;
  static inline pid_t pid_ = -1;
  static inline std::string first_line_;
  static inline int port_ = 0;
  static inline std::string token_;
};

TEST_F(DevserverTest, commands_answer_ok_or_err) {
  EXPECT_EQ(call("get_photos", {{"folderId", nullptr}}), json({{"ok", json::array()}}));

  EXPECT_EQ(call("get_setting", {{"key", "language"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("set_setting", {{"key", "language"}, {"value", "zh-CN"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_setting", {{"key", "language"}}), json({{"ok", "zh-CN"}}));
  // Setup ran before the first command: its markers are stored.
  EXPECT_EQ(call("get_setting", {{"key", "embed_version"}}), json({{"ok", "pooler-v1"}}));

  const json logs = call("get_logs", {{"limit", 500}});
  ASSERT_TRUE(logs.contains("ok")) << logs;
  EXPECT_THAT(logs["ok"].dump(), HasSubstr("vorn: db path " + (root_ / "data" / "db.sqlite").string()));

  EXPECT_EQ(call("no_such_command", json::object()), json({{"err", "command `no_such_command` not found"}}));
  const json bad = call("get_setting", {{"key", 5}});
  ASSERT_TRUE(bad.contains("err")) << bad;
  EXPECT_THAT(bad["err"].get<std::string>(), HasSubstr("key"));
}

TEST_F(DevserverTest, requests_without_the_token_are_forbidden) {
  auto no_header = client().Post("/ipc/get_photos", "{}", "application/json");
  ASSERT_TRUE(no_header);
  EXPECT_EQ(no_header->status, 403);
  auto wrong = client().Post("/ipc/get_photos", {{"X-Vorn-Token", std::string(64, '0')}}, "{}",
                             "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // Commands need the header: the token in the address alone is not enough.
  auto query_only = client().Post("/ipc/get_photos?token=" + token_, "{}", "application/json");
  ASSERT_TRUE(query_only);
  EXPECT_EQ(query_only->status, 403);

  EXPECT_EQ(status_of("/"), 403);
  EXPECT_EQ(status_of("/__shell.js"), 403);
  EXPECT_EQ(status_of("/events"), 403);
  EXPECT_EQ(status_of("/asset?path=%2Fetc%2Fpasswd"), 403);
  // The page cookie opens the interface files only, never the shell script (it holds the token).
  const httplib::Headers cookie = {{"Cookie", "vorn_token=" + token_}};
  EXPECT_EQ(status_of("/index.html", cookie), 200);
  EXPECT_EQ(status_of("/__shell.js", cookie), 403);
}

TEST_F(DevserverTest, serves_the_interface_and_the_shell_script_with_the_token) {
  auto page = client().Get("/?token=" + token_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<html"));
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'self'"));

  auto script = client().Get("/__shell.js?token=" + token_);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_THAT(script->body, HasSubstr("__VORN_SHELL__"));
  EXPECT_THAT(script->body, HasSubstr("\"dialogAnswer\":null"));

  std::string received;
  auto events = client().Get("/events?token=" + token_, [&](const char* data, size_t length) {
    received.append(data, length);
    return false;  // the opening of the stream is enough
  });
  EXPECT_THAT(received, HasSubstr(": open"));
}

TEST_F(DevserverTest, asset_serves_only_files_inside_the_scope) {
  const fs::path thumbnails = root_ / "data" / "cache" / "thumbnails";
  std::ofstream(thumbnails / "t.jpg") << "thumb";
  fs::create_symlink(root_ / "outside" / "secret.txt", thumbnails / "link.jpg");

  auto inside = client().Get(asset_path(thumbnails / "t.jpg"));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->status, 200);
  EXPECT_EQ(inside->body, "thumb");
  EXPECT_EQ(inside->get_header_value("Content-Type"), "image/jpeg");

  EXPECT_EQ(status_of(asset_path(root_ / "outside" / "secret.txt")), 403);
  EXPECT_EQ(status_of(asset_path(thumbnails / ".." / ".." / "db.sqlite")), 403);
  EXPECT_EQ(status_of(asset_path(thumbnails / "link.jpg")), 403);
  EXPECT_EQ(status_of(asset_path("/etc/passwd")), 403);
  EXPECT_EQ(status_of(asset_path(thumbnails / "missing.jpg")), 404);
  // A sibling that merely shares the folder's name as a prefix is outside.
  fs::create_directories(root_ / "data" / "cache" / "thumbnails-old");
  std::ofstream(root_ / "data" / "cache" / "thumbnails-old" / "x.jpg") << "x";
  EXPECT_EQ(status_of(asset_path(root_ / "data" / "cache" / "thumbnails-old" / "x.jpg")), 403);
}

}  // namespace
