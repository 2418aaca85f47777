/*
 * Tests the update check at two levels. The first tests hand manifest texts straight to
 * evaluate_update_manifest and compare whole results; the later ones run check_update against a
 * loopback HTTP server, so that fetching, hashing the executable and evaluating work together. Two
 * kinds of empty outcome are kept apart throughout: a body that arrived but holds no usable data
 * still yields the local digest, while a check that could not fetch or hash yields a default
 * UpdateCheckResult. A server test registers its route first, then calls check_update, and the
 * fixture's teardown releases waiting handlers before it joins the server thread.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "test_library.h"
#include "utils/http.h"
#include "utils/utf8.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The digest of the three bytes "abc", which the server fixture writes as its executable. Results
// are expected in this lower-case form.
constexpr char kAbcSha[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The same digits in capitals: a comparison that skips normalizing would take it for a different
// build.
constexpr char kAbcShaUpper[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
// Well formed but unequal to kAbcSha, so a manifest carrying it announces an update.
constexpr char kOtherSha[] = "0000000000000000000000000000000000000000000000000000000000000001";

// The temporary stream closes at the end of the statement, so the bytes can be read from the file
// once this returns.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a manifest without data for this platform gives: only the local digest.
UpdateCheckResult only_local(std::string local_sha) {
  UpdateCheckResult result;
  result.local_sha = std::move(local_sha);
  return result;
}

// Both arguments are spliced in as raw JSON. The version brings its own quotes, so a case can pass
// 3 to get a number, and the entry must be a complete "key": {...} without a trailing comma. The
// windows entry is always there, so a lookup has to choose by key.
std::string manifest(const std::string& platform_entry, const std::string& version = "\"1.2.0\"") {
  return R"({"version": )" + version + R"(, "platforms": {"windows": {"sha256": "ff"}, )" +
         platform_entry + "}}";
}

TEST(EvaluateUpdateManifest, follows_the_manifest_table) {
  struct Case {
    std::string name;
    std::string body;
    UpdateCheckResult expected;
  };
  // Blanks on both sides and a line break at the end; Json(...).dump() later escapes the break so
  // that the manifest stays valid JSON.
  const std::string upper_abc = "  " + std::string(kAbcShaUpper) + " \n";
  const std::string url = "https://dl.example.org/vorn-1.2.0.tar.gz";
  // Stops right after "sha256": so that each case supplies the value and the closing brace; entry
  // + "12}", for example, makes the digest a number.
  const std::string entry = R"("linux-x86_64": {"url": ")" + url + R"(", "sha256": )";
  const UpdateCheckResult no_data = only_local(kAbcSha);
  // The expected fields run available, version, url, local digest, remote digest, refused url. A
  // version of the wrong type or a missing url loses only that field, since the digests can still
  // be compared; without a usable digest for the platform nothing but the local one remains.
  const Case cases[] = {
      {"same digest in upper case with blanks",
       manifest(entry + Json(upper_abc).dump() + "}"),
       {false, "1.2.0", url, kAbcSha, kAbcSha, std::nullopt}},
      {"different digest",
       manifest(entry + "\"" + kOtherSha + "\"}"),
       {true, "1.2.0", url, kAbcSha, kOtherSha, std::nullopt}},
      {"numeric version",
       manifest(entry + "\"" + kOtherSha + "\"}", "3"),
       {true, std::nullopt, url, kAbcSha, kOtherSha, std::nullopt}},
      {"no url",
       manifest(R"("linux-x86_64": {"sha256": ")" + std::string(kAbcSha) + "\"}"),
       {false, "1.2.0", std::nullopt, kAbcSha, kAbcSha, std::nullopt}},
      {"no platforms", R"({"version": "1.2.0"})", no_data},
      {"only another platform",
       R"({"version": "1.2.0", "platforms": {"windows": {"sha256": "ab"}}})", no_data},
      {"platforms is an array", R"({"version": "1.2.0", "platforms": ["linux-x86_64"]})", no_data},
      {"numeric sha256", manifest(entry + "12}"), no_data},
      {"blank sha256", manifest(entry + "\" \\t \"}"), no_data},
      {"not JSON", "<html>404 Not Found</html>", no_data},
      {"empty body", "", no_data},
      {"JSON that is not an object", "[1, 2, 3]", no_data},
      // Beyond the outside-JSON limits: no data, and no crash or quadratic parse.
      {"nested 100,000 levels deep",
       "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", no_data},
      {"an object of 5,000 platforms",
       [&] {
         std::string platforms;
         // Each filler ends in a comma, so the valid linux entry can follow as the last one. Its
         // digest differs from the local one, so getting no data shows that the size of the object
         // caused the refusal, not a missing entry.
         for (int i = 0; i < 5000; ++i) platforms += "\"p" + std::to_string(i) + "\": {}, ";
         return manifest(platforms + entry + "\"" + kOtherSha + "\"}");
       }(),
       no_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate_update_manifest(c.body, kAbcSha, kUpdatePlatformKey), c.expected);
  }
}

// The manifest's texts as published: the version unchanged whatever it holds, the digest
// trimmed and lower-cased with any prefix kept; only the digests decide availability.
TEST(EvaluateUpdateManifest, takes_the_version_and_digest_texts_as_published) {
  const std::string url = "https://dl.example.org/v.tar.gz";
  const auto with = [&](const std::string& version, const std::string& sha) {
    // Json(...).dump() quotes and escapes both texts, so line breaks and markup reach the
    // evaluator as string contents and cannot break the manifest.
    return manifest(
        R"("linux-x86_64": {"url": ")" + url + R"(", "sha256": )" + Json(sha).dump() + "}",
        Json(version).dump());
  };
  struct Case {
    std::string name;
    std::string body;
    bool available;
    std::string version;
    std::string remote_sha;
  };
  // 64 << 10 is 65,536 characters.
  const std::string long_version(64 << 10, '7');
  // The hex digits match the local build, but the prefix stays part of the text, so the comparison
  // finds a difference and the case expects an update.
  const std::string local_behind_prefix = "sha256:" + std::string(kAbcSha);
  const Case cases[] = {
      {"a version with a blank, a digest with a prefix and capitals",
       with("2.0 beta", " SHA256:00AA "), true, "2.0 beta", "sha256:00aa"},
      {"a version of 64 KB", with(long_version, kOtherSha), true, long_version, kOtherSha},
      {"markup and a line break", with("<b>2</b>\n", kOtherSha), true, "<b>2</b>\n", kOtherSha},
      {"letters beyond ASCII", with("2.0 \u00abEt\u00e9\u00bb", kOtherSha), true,
       "2.0 \u00abEt\u00e9\u00bb", kOtherSha},
      {"an empty version, the local digest", with("", kAbcShaUpper), false, "", kAbcSha},
      {"the local digest behind a prefix", with("2.0", local_behind_prefix), true, "2.0",
       local_behind_prefix},
      {"a digest of 64 KB", with("2.0", std::string(64 << 10, 'A')), true, "2.0",
       std::string(64 << 10, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        evaluate_update_manifest(c.body, kAbcSha, kUpdatePlatformKey),
        (UpdateCheckResult{c.available, c.version, url, kAbcSha, c.remote_sha, std::nullopt}));
  }
}

// The opener gets the address as one argument and quotes it whole when it fails.
TEST(EvaluateUpdateManifest, drops_a_download_address_longer_than_the_opener_takes) {
  // The 23 characters before the padding take the address past kMaxDownloadUrl.
  const std::string long_url = "https://dl.example.org/" + std::string(kMaxDownloadUrl, 'a');
  const UpdateCheckResult long_address =
      evaluate_update_manifest(manifest(R"("linux-x86_64": {"url": )" + Json(long_url).dump() +
                                        R"(, "sha256": ")" + kOtherSha + "\"}"),
                               kAbcSha, kUpdatePlatformKey);
  // Refusing the address does not hide the update: the digests still differ, and the dropped text
  // moves to refused_url.
  EXPECT_TRUE(long_address.available);
  EXPECT_EQ(long_address.url, std::nullopt);
  EXPECT_EQ(long_address.refused_url, long_url);
}

TEST(EvaluateUpdateManifest, normalizes_the_local_digest_before_comparing) {
  const std::string body =
      manifest(R"("linux-x86_64": {"sha256": ")" + std::string(kAbcSha) + "\"}");
  // Here the local side carries the blanks and capitals. Without normalizing it, equal builds
  // would be reported as an update.
  const UpdateCheckResult result =
      evaluate_update_manifest(body, "\t" + std::string(kAbcShaUpper) + " ", kUpdatePlatformKey);
  EXPECT_FALSE(result.available);
  EXPECT_EQ(result.local_sha, kAbcSha);
}

TEST(EvaluateUpdateManifest, drops_a_download_address_that_is_not_https) {
  // Besides other schemes, the list holds an https address without a host and a bare file name
  // without a scheme.
  for (const std::string url : {"http://dl.example.org/vorn.tar.gz", "javascript:alert(1)",
                                "file:///etc/passwd", "https://", "vorn.tar.gz"}) {
    SCOPED_TRACE(url);
    const std::string body = manifest(R"("linux-x86_64": {"url": )" + Json(url).dump() +
                                      R"(, "sha256": ")" + kOtherSha + "\"}");
    const UpdateCheckResult result = evaluate_update_manifest(body, kAbcSha, kUpdatePlatformKey);
    EXPECT_TRUE(result.available);
    EXPECT_EQ(result.url, std::nullopt);
    EXPECT_EQ(result.refused_url, url);
    EXPECT_EQ(update_check_json(result)["url"], nullptr);
  }
}

TEST(UpdateCheckJson, writes_the_five_keys_in_order) {
  EXPECT_EQ(update_check_json(UpdateCheckResult{}).dump(),
            R"({"available":false,"version":null,"url":null,"local_sha":"","remote_sha":null})");
  // The last field, refused_url, is set here and absent from the expected text, so a refused
  // address must not get into the answer.
  const UpdateCheckResult full{true, "2.0", "https://x.example/a", "aa", "bb", "http://x"};
  EXPECT_EQ(update_check_json(full).dump(),
            R"({"available":true,"version":"2.0","url":"https://x.example/a","local_sha":"aa",)"
            R"("remote_sha":"bb"})");
}

TEST(SetUpdateManifestUrl, refuses_an_address_the_http_policy_refuses) {
  const Result<void> refused = set_update_manifest_url("http://example.org/version.json");
  ASSERT_FALSE(refused);
  // The error has to name the refused address, and the address in force afterwards must still be
  // https.
  EXPECT_NE(refused.error().find("http://example.org/version.json"), std::string::npos);
  EXPECT_TRUE(is_https_url(update_manifest_url()));
}

// A manifest server on 127.0.0.1 whose one route the test sets, and a fake "executable"
// whose digest is kAbcSha.
class UpdateCheckServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::unique_temp_dir("update");
    write_file(dir_ / "exe", "abc");
    // Binding before the thread starts makes the port known to options(). SetUp then waits until
    // the server runs, so that no test or stop() meets one that is still starting.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }

  void TearDown() override {
    // Must come before stop and join: a handler still waiting in serve_never would otherwise hold
    // up the shutdown for the rest of its 10 s.
    release_slow_handlers();
    server_.stop();
    thread_.join();
    fs::remove_all(dir_);
  }

  UpdateCheckOptions options() const {
    // The server speaks plain http, so the loopback override is needed for a check to reach it at
    // all.
    return {.manifest_url = "http://127.0.0.1:" + std::to_string(port_) + "/version.json",
            .allow_loopback_http = true,
            .timeout = milliseconds(2000),
            .executable = dir_ / "exe"};
  }

  void serve(int status, std::string body) {
    // The handler runs on a server thread after serve() has returned, so it holds its own copies
    // of the status and body.
    server_.Get("/version.json", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // Answers only after the test ends, or after 10 s, which only a check without a limit waits.
  void serve_never() {
    server_.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // The wait gives up the mutex while it sleeps, which lets the test thread call
      // slow_handler_answered() and release_slow_handlers() meanwhile. The predicate covers a
      // release that came before the wait.
      released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      answered_ = true;
      res.set_content("{}", "application/json");
    });
  }

  bool slow_handler_answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

  void release_slow_handlers() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

  fs::path dir_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards released_ and answered_, which the test thread and the server's handler threads share.
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool answered_ = false;
};

std::string linux_manifest(const std::string& sha) {
  return manifest(R"("linux-x86_64": {"url": "https://dl.example.org/v.tar.gz", "sha256": ")" +
                  sha + "\"}");
}

TEST_F(UpdateCheckServer, reports_a_different_published_build) {
  serve(200, linux_manifest(kOtherSha));
  const UpdateCheckResult result = check_update(options());
  EXPECT_EQ(result, (UpdateCheckResult{true, "1.2.0", "https://dl.example.org/v.tar.gz", kAbcSha,
                                       kOtherSha, std::nullopt}));
}

TEST_F(UpdateCheckServer, reads_a_404_whose_body_is_a_manifest_like_any_answer) {
  serve(404, linux_manifest(kAbcSha));
  const UpdateCheckResult result = check_update(options());
  EXPECT_FALSE(result.available);
  EXPECT_EQ(result.local_sha, kAbcSha);
  // A remote digest in the result shows that the body was evaluated despite the status; available
  // alone would also be false for a dropped answer.
  EXPECT_EQ(result.remote_sha, kAbcSha);
}

TEST_F(UpdateCheckServer, garbage_body_is_no_data_with_the_local_digest) {
  // Bytes that are not valid UTF-8, so the parser meets a bad encoding as well as bad syntax. The
  // fetch itself succeeded, hence the local digest in the result.
  serve(200, "\xff\xfe{\"version\": \x80garbage");
  EXPECT_EQ(check_update(options()), only_local(kAbcSha));
}

TEST_F(UpdateCheckServer, stops_reading_an_endless_body_at_the_limit) {
  // 50 MB without a Content-Length, produced only as fast as the client reads it.
  server_.Get("/version.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [](std::size_t offset, httplib::DataSink& sink) {
                                       // The offset counts the bytes produced so far: 50 << 20 is
                                       // 52,428,800, reached after 800 chunks of 65,536.
                                       if (offset >= 50u << 20) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::string chunk(64 * 1024, 'x');
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  });
  // Passing the size limit counts as a failed fetch, so even the local digest is absent, unlike
  // with a garbage body.
  EXPECT_EQ(check_update(options()), UpdateCheckResult{});
}

// The answer carries the version whole; the log line quotes its start, so the digests that
// follow it stay in the line.
TEST_F(UpdateCheckServer, answers_a_version_of_64_kb_whole_and_logs_its_start) {
  const std::string version(64 << 10, '7');
  serve(200, manifest(R"("linux-x86_64": {"url": "https://dl.example.org/v.tar.gz", "sha256": ")" +
                          std::string(kOtherSha) + "\"}",
                      Json(version).dump()));
  // Starts capturing before the check, so that the line it logs is caught.
  const test::LogCapture log;
  EXPECT_EQ(check_update(options()),
            (UpdateCheckResult{true, version, "https://dl.example.org/v.tar.gz", kAbcSha, kOtherSha,
                               std::nullopt}));
  const std::vector<std::string> lines = log.matching("update available: v");
  ASSERT_EQ(lines.size(), 1u);
  // The expected text is built with quoted_text, so the test follows that function's shortening
  // and does not fix a length of its own.
  EXPECT_NE(lines[0].find("update available: v" + quoted_text(version) + " (local " + kAbcSha +
                          " != remote " + kOtherSha + ")"),
            std::string::npos)
      << lines[0].substr(0, 200);
}

TEST_F(UpdateCheckServer, gives_up_on_a_server_that_never_answers) {
  serve_never();
  UpdateCheckOptions slow = options();
  // Far below the handler's 10 s, so the check's own limit has to end the wait first.
  slow.timeout = milliseconds(300);
  EXPECT_EQ(check_update(slow), UpdateCheckResult{});
  // The limit ended the wait, not the server.
  EXPECT_FALSE(slow_handler_answered());
}

TEST_F(UpdateCheckServer, fails_without_a_server_an_executable_or_an_https_address) {
  serve(200, linux_manifest(kOtherSha));

  UpdateCheckOptions closed = options();
  // Nothing is expected to listen on port 1, so the connection fails while the executable is still
  // readable.
  closed.manifest_url = "http://127.0.0.1:1/version.json";
  EXPECT_EQ(check_update(closed), UpdateCheckResult{});

  UpdateCheckOptions no_exe = options();
  // The server would answer here, but without a local digest there is nothing to compare, so the
  // whole result stays empty.
  no_exe.executable = dir_ / "missing";
  EXPECT_EQ(check_update(no_exe), UpdateCheckResult{});

  // Plain http reaches the loopback server only through the override.
  UpdateCheckOptions plain = options();
  plain.allow_loopback_http = false;
  EXPECT_EQ(check_update(plain), UpdateCheckResult{});

  // The working route, so the failures above are the options' own.
  EXPECT_TRUE(check_update(options()).available);
}

}  // namespace
}  // namespace vorn
