// Starts the real vorn-devserver on a temporary data folder and talks to it over HTTP as the
// page does.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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
    // Model downloads and the update check go to a closed loopback port, so the test never
    // reaches the network.
    const char* argv[] = {VORN_DEVSERVER_PATH, "--port", "0", "--data-dir", data_dir.c_str(),
                          "--mirrors", "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c",
                          "--manifest-url", "http://127.0.0.1:9/version.json", nullptr};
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

// A plain TCP connection to the server, for requests no HTTP client would send: bodies held
// back, streams left open, requests never finished.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A guard against a server that never answers, so a failing test ends; not a measure.
    const timeval guard{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Bytes the connection took, short of `bytes` when it was closed or reset on the way.
  std::size_t send_text(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
    return sent;
  }
  // True when the server has ended the connection: a read finds its end, not a timeout.
  bool closed_by_peer() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }
  // The segments this end sent more than once, its opening one included.
  unsigned retransmissions() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return ~0u;
    return info.tcpi_total_retrans;
  }
  // Reads until `marker` has arrived or the server ends the connection; answers all read.
  std::string read_until(const std::string& marker) {
    std::string received;
    char buffer[4096];
    while (received.find(marker) == std::string::npos) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(DevserverTest, refuses_a_body_without_the_token_or_over_the_cap_before_reading_it) {
  struct Case {
    const char* what;
    std::string token_header;
    std::uint64_t announced;
    const char* status_line;
  };
  const Case cases[] = {
      {"no token, 500 MB", "", 500ull << 20, "HTTP/1.1 403 Forbidden"},
      {"wrong token, 500 MB", "X-Vorn-Token: " + std::string(64, '0') + "\r\n", 500ull << 20,
       "HTTP/1.1 403 Forbidden"},
      {"token, one byte over 64 MiB", "X-Vorn-Token: " + token_ + "\r\n", (64ull << 20) + 1,
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    const std::string head = "POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             c.token_header + "Content-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(c.announced) + "\r\n\r\n";
    ASSERT_EQ(connection.send_text(head), head.size());
    // The answer comes while not one byte of the body has been sent.
    const std::string reply = connection.read_until("\r\n\r\n");
    EXPECT_THAT(reply, ::testing::StartsWith(c.status_line));
    // The server has closed the connection: what it takes of the body is only what the
    // sockets buffer, far below the cap.
    const std::string chunk(1 << 20, 'x');
    std::size_t taken = 0;
    for (std::uint64_t offered = 0; offered < c.announced; offered += chunk.size()) {
      const std::size_t put = connection.send_text(chunk);
      taken += put;
      if (put < chunk.size()) break;
    }
    EXPECT_LT(taken, std::size_t{64} << 20);
  }
  // A body within the cap is still read and answered.
  EXPECT_EQ(call("get_setting", {{"key", std::string(1 << 20, 'k')}}), json({{"ok", nullptr}}));
}

TEST_F(DevserverTest, commands_answer_while_event_streams_and_slow_connections_stay_open) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 16; ++i) {
    auto stream = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(stream->connected());
    const std::string request =
        "GET /events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(stream->send_text(request), request.size());
    ASSERT_THAT(stream->read_until(": open"), HasSubstr(": open")) << "stream " << i;
    held.push_back(std::move(stream));
  }
  // Connections that send half a request and then nothing.
  for (int i = 0; i < 16; ++i) {
    auto slow = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(slow->connected());
    slow->send_text("POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vorn-");
    held.push_back(std::move(slow));
  }
  EXPECT_EQ(call("set_setting", {{"key", "busy"}, {"value", "yes"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("get_setting", {{"key", "busy"}}), json({{"ok", "yes"}}));
}

// Clients that connect all at once are each answered: none is refused while the server takes
// the connections before them.
TEST_F(DevserverTest, answers_every_one_of_200_clients_connecting_at_once) {
  constexpr int kClients = 200;
  const std::string body = R"({"key": "k"})";
  const std::string request =
      "POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vorn-Token: " + token_ +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::latch start(kClients);
  std::atomic<int> answered{0};
  std::atomic<int> retried{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      start.arrive_and_wait();
      RawConnection connection(port_);
      if (!connection.connected() || connection.send_text(request) != request.size()) return;
      if (connection.read_until("\r\n\r\n").starts_with("HTTP/1.1 200")) ++answered;
      if (connection.retransmissions() != 0) ++retried;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients);
  // Not one had to try again: a connection the server had no room for is dropped, and the
  // client's kernel sends it again a second or more later.
  EXPECT_EQ(retried.load(), 0);
}

// A client that sends its request a byte at a time, each within the read timeout, is closed
// once the request deadline passes; the others are served meanwhile and after.
TEST_F(DevserverTest, a_client_that_trickles_its_request_is_closed_and_others_are_served) {
  RawConnection slow(port_);
  ASSERT_TRUE(slow.connected());
  ASSERT_GT(slow.send_text("GET /?token=" + token_ + " HTTP/1.1\r\nX-Slow: "), 0u);
  std::atomic<bool> closed{false};
  // The pace of a slow client, not a wait for a state: it sends until the server closes.
  std::thread trickle([&] {
    while (!closed && slow.send_text("a") == 1)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  EXPECT_EQ(call("set_setting", {{"key", "served"}, {"value", "1"}}), json({{"ok", nullptr}}));
  // Bounded by the connection's 30 s guard: a server without a deadline never closes it.
  const bool ended_by_server = slow.read_until("\r\n\r\n").empty() && slow.closed_by_peer();
  closed = true;
  trickle.join();
  EXPECT_TRUE(ended_by_server);
  EXPECT_EQ(call("get_setting", {{"key", "served"}}), json({{"ok", "1"}}));
}

// Bodies from any local client go through the outside-JSON limits: a 200 KB body of 100,000
// levels once ended the server.
TEST_F(DevserverTest, a_deeply_nested_body_is_refused_and_the_server_goes_on) {
  const std::string body =
      "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":1}";
  auto reply =
      client().Post("/ipc/get_photos", {{"X-Vorn-Token", token_}}, body, "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(reply->body),
            json({{"err",
                   "invalid arguments of command `get_photos`: the body is nested deeper than 48 "
                   "levels (at byte 53)"}}));
  EXPECT_EQ(call("get_photos", {{"folderId", nullptr}}), json({{"ok", json::array()}}));
}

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
