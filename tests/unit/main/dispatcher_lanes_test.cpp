// The kinds of blocking work through the dispatcher, on a runtime of the program's own shape:
// commands of one kind answer while the jobs of another are stuck, on photo reads that never
// return (held through the thumbnail request's read hook) or on a server that never answers.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "image_fixtures.h"
#include "update/update_check.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Far above what any answer here takes, even on a loaded two-core machine under the
// sanitizers: only a call that waits for another kind's stuck jobs runs into it.
constexpr auto kAnswerBound = 30s;

// Reads of the photos held here begin and return only once released, as on a share that
// hangs.
class HeldReads {
 public:
  void hold(std::string path) {
    const std::lock_guard lock(mutex_);
    held_.insert(std::move(path));
  }
  // ThumbnailRequestEnv::reading.
  void reading(std::string_view source) {
    std::unique_lock lock(mutex_);
    if (!held_.contains(std::string(source))) return;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --waiting_;
  }
  // Whether `count` reads have begun and wait.
  bool wait_for_waiting(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kAnswerBound, [&] { return waiting_ >= count; });
  }
  std::size_t waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::size_t waiting_ = 0;
  bool released_ = false;
};

// A server on 127.0.0.1 that accepts every connection and never answers one.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound =
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, SOMAXCONN) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    EXPECT_TRUE(bound);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        const std::lock_guard lock(mutex_);
        accepted_.push_back(fd);
        changed_.notify_all();
      }
    });
  }
  ~SilentServer() { close(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/version.json"; }
  bool wait_for_connections(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kAnswerBound, [&] { return accepted_.size() >= count; });
  }
  // Ends every connection, and refuses those to come: each client waiting gets its answer now.
  void close() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the acceptor
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    const std::lock_guard lock(mutex_);
    for (const int fd : accepted_) ::close(fd);
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> accepted_;
};

// A server on 127.0.0.1 that answers every manifest request with `body`.
class ManifestServer {
 public:
  explicit ManifestServer(std::string body) {
    server_.Get("/version.json",
                [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
                  response.set_content(body, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ManifestServer() {
    server_.stop();
    serving_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/version.json"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
};

// The manifest address of the run, put back at the end of the test.
class ManifestAddress {
 public:
  explicit ManifestAddress(const std::string& url) {
    EXPECT_TRUE(set_update_manifest_url(url).ok()) << url;
  }
  ~ManifestAddress() { (void)set_update_manifest_url(saved_); }

 private:
  std::string saved_ = update_manifest_url();
};

class WorkKinds : public test::CommandTest {
 protected:
  WorkKinds() : CommandTest(2, kLaneWidth) {
    state_->data_dir = files_ / "data";
    ThumbnailRequestEnv env = default_thumbnail_request_env();
    env.reading = [held = held_](std::string_view source) { held->reading(source); };
    state_->thumbnail_requests = std::make_shared<const ThumbnailRequestEnv>(std::move(env));
  }
  // Before the runtime goes, which waits for its running jobs.
  ~WorkKinds() override { held_->release(); }

  // A photo of the library, a small JPEG of `colour`; returns its path.
  std::string add_jpeg(const fs::path& dir, const std::string& name, const std::string& colour) {
    const fs::path made = test::convert_to(files_ / name, {"-size", "40x30", "xc:" + colour});
    add_photo_file(dir, name, test::read_file(made));
    return (dir / name).string();
  }

  // Whether `answer` came within the bound and is a thumbnail's path.
  static ::testing::AssertionResult is_thumbnail(std::future<Result<Json>>& answer) {
    if (answer.wait_for(kAnswerBound) != std::future_status::ready) {
      return ::testing::AssertionFailure() << "no answer";
    }
    const Result<Json> result = answer.get();
    if (!result.ok() || !result->is_string() || !fs::exists(result->get<std::string>())) {
      return ::testing::AssertionFailure() << test::shown(result);
    }
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<HeldReads> held_ = std::make_shared<HeldReads>();
};

TEST_F(WorkKinds, searches_tags_and_update_checks_answer_while_four_thumbnail_reads_hang) {
  const fs::path share = make_dir("share");
  std::vector<std::future<Result<Json>>> hung;
  for (int i = 0; i < 4; ++i) {
    const std::string photo = add_jpeg(share, "h" + std::to_string(i) + ".jpg", "red");
    held_->hold(photo);
    hung.push_back(send("get_thumbnail", {{"path", photo}}));
  }
  ASSERT_TRUE(held_->wait_for_waiting(4));

  const ManifestServer manifest(
      R"({"version": "9", "platforms": {"linux-x86_64": {"sha256": "00", "url": "https://x"}}})");
  const ManifestAddress address(manifest.url());

  const fs::path local = make_dir("local");
  const std::string photo = add_jpeg(local, "a.jpg", "blue");
  add_jpeg(local, "copy.jpg", "blue");
  const int64_t local_folder = *library_.db().insert_folder(local.string());

  struct Case {
    std::string name;
    Json args;
    std::string expected;  // a part of the answer
  };
  const std::vector<Case> cases = {
      {"check_update", Json::object(), R"("available":true,"version":"9")"},
      {"search", {{"query", "x"}, {"mode", "tag"}}, "[]"},
      {"search_description", {{"query", "x"}}, "[]"},
      {"add_custom_tag", {{"name", " "}, {"threshold", 0.1}}, "error: tag name is empty"},
      {"delete_custom_tag", {{"id", 999}}, "null"},
      {"clear_all_tags", Json::object(), "null"},
      // The duplicates of a folder without a hung photo wait for none of them.
      {"find_duplicates",
       {{"scope", {{"folder_id", local_folder}, {"path", local.string()}}}},
       "copy.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    std::future<Result<Json>> answer = send(c.name, c.args);
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_THAT(test::shown(answer.get()), HasSubstr(c.expected));
  }
  // Another photo's thumbnail waits for the hung reads only until the lane stops waiting for
  // them.
  std::future<Result<Json>> other = send("get_thumbnail", {{"path", photo}});
  EXPECT_TRUE(is_thumbnail(other));

  EXPECT_EQ(held_->waiting(), 4u);
  for (std::future<Result<Json>>& answer : hung) {
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  }
  // Once the reads return, each hung request answers its own thumbnail.
  held_->release();
  for (std::future<Result<Json>>& answer : hung) EXPECT_TRUE(is_thumbnail(answer));
}

TEST_F(WorkKinds, thumbnails_answer_while_twenty_update_checks_wait_on_a_silent_server) {
  SilentServer silent;
  const ManifestAddress address(silent.url());
  std::vector<std::future<Result<Json>>> checks;
  for (int i = 0; i < 20; ++i) checks.push_back(send("check_update", Json::object()));
  // At least as many checks wait on the server as a lane of the runtime has threads.
  ASSERT_TRUE(silent.wait_for_connections(kLaneWidth));

  const fs::path dir = make_dir("photos");
  for (const char* colour : {"red", "green", "blue"}) {
    std::future<Result<Json>> thumbnail =
        send("get_thumbnail", {{"path", add_jpeg(dir, std::string(colour) + ".jpg", colour)}});
    EXPECT_TRUE(is_thumbnail(thumbnail)) << colour;
  }
  // No check answered meanwhile: the server said nothing, and no check's own limit has passed.
  for (std::future<Result<Json>>& check : checks) {
    EXPECT_EQ(check.wait_for(0s), std::future_status::timeout);
  }

  silent.close();
  const std::string failed = update_check_json(UpdateCheckResult{}).dump();
  for (std::future<Result<Json>>& check : checks) {
    ASSERT_EQ(check.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_EQ(test::shown(check.get()), failed);
  }
}

}  // namespace
}  // namespace vorn
