/*
 * Tests download_model_file, which fetches one file from an ordered list of bases into a partial
 * file, checks size and digest, and moves the result into place. Each base gets a scripted reply,
 * and the tests read the outcome from the Range headers the server saw, the recorded events and
 * pauses, and the files left on disk. The partial file is the state that links the bases: within
 * one call, what one base delivered decides the byte from which the next is asked. Some failures
 * are retried on the same base after a pause, others move straight on, and the request counts pin
 * down which is which.
 */
#include "ai/model_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "model_server.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::reply_bytes;
using test::reply_with_ranges;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::size_t kSize = 40'000;  // a few body chunks

// Fixture for a single file. Handlers are set per test, and the hooks record pauses and report
// unknown free space, so neither real time nor the real disk affects a result.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::unique_temp_dir("download");
    model_dir_ = dir_ / "models";
    fs::create_directories(model_dir_);
    model_ = test::served_model(server_, dir_, "vision.onnx", kSize, 'v');
    source_ = test::served_source(server_, {model_});
    hooks_.sleep = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    hooks_.free_space = [](const fs::path&) -> std::uint64_t { return 0; };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The test server speaks plain http, which the client accepts only for the loopback and only
  // with this option. A transfer slower than 1024 bytes per second for low_speed_time is given up;
  // the default of 60 seconds keeps ordinary tests clear of that limit.
  ModelHttpClient client(std::chrono::seconds low_speed_time = std::chrono::seconds(60)) {
    return ModelHttpClient::create({.allow_loopback_http = true,
                                    .connect_timeout = std::chrono::seconds(5),
                                    .low_speed_bytes_per_second = 1024,
                                    .low_speed_time = low_speed_time})
        .value();
  }

  // Takes the row from source_, not from model_, so a test that swaps or edits source_ changes
  // what is downloaded.
  Result<void> download(ModelHttpClient& http) {
    return download_model_file(http, sink_, model_dir_, source_, source_.files[0], kSlot, hooks_);
  }
  Result<void> download() {
    ModelHttpClient http = client();
    return download(http);
  }

  void serve_good(int base) {
    server_.on(base, [this](const httplib::Request& request, httplib::Response& response) {
      reply_with_ranges(request, response, model_.content);
    });
  }

  // One entry per request in order of arrival; an empty string means that the request carried no
  // Range and asked for the whole file.
  std::vector<std::string> ranges_to(int base) const {
    std::vector<std::string> ranges;
    for (const test::SeenRequest& seen : server_.requests_to(base)) ranges.push_back(seen.range);
    return ranges;
  }

  // Both halves matter: the right bytes under the final name, and no partial file beside it, show
  // that the file was moved and not copied.
  void expect_file_in_place() const {
    EXPECT_EQ(test::read_file(model_dir_ / model_.row.name), model_.content);
    EXPECT_FALSE(fs::exists(partial_file_path(model_dir_, model_.row.name)));
  }
  // After a failed call, neither the final name nor a partial file may remain, even if some base
  // delivered bytes.
  void expect_nothing_left() const {
    EXPECT_FALSE(fs::exists(model_dir_ / model_.row.name));
    EXPECT_FALSE(fs::exists(partial_file_path(model_dir_, model_.row.name)));
  }

  std::vector<std::string> milestone_lines() {
    std::vector<std::string> lines;
    for (const Json& payload : test::download_milestones(sink_))
      lines.push_back(test::event_line(payload));
    return lines;
  }

  // The slot of the second of three files. Progress is base + span * received / size, so 20'000 of
  // 40'000 bytes give 0.5 and the full file gives 0.6666667.
  static constexpr ProgressSlot kSlot{1.0f / 3.0f, 1.0f / 3.0f};
  test::ScriptedModelServer server_;
  fs::path dir_;
  fs::path model_dir_;
  test::ServedModel model_;
  ModelSource source_;
  DownloadHooks hooks_;
  std::vector<std::chrono::milliseconds> pauses_;
  test::EventRecorder sink_;
};

// The milestone line sent when a base is tried, in the format of milestone_lines.
std::string started(int base_index, const test::ScriptedModelServer& server) {
  return "downloading|vision.onnx|downloading from " + server.base(base_index);
}

TEST_F(ModelDownload, happy_path_streams_reports_and_moves_the_verified_file_into_place) {
  serve_good(0);
  ASSERT_TRUE(download());
  expect_file_in_place();

  const std::vector<test::SeenRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/repo/vision.onnx");
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[0].user_agent, "vorn-model-downloader");

  const std::vector<Json> events = test::download_payloads(sink_);
  ASSERT_GE(events.size(), 4u);  // start, at least two chunks, verified
  EXPECT_EQ(events.front().dump(),
            R"({"status":"downloading","file_name":"vision.onnx","progress":0.33333334,)"
            R"("message":"downloading from )" +
                server_.base(0) + R"(","sha256_mismatch":null,"mirror":")" + server_.base(0) +
                R"("})");
  EXPECT_EQ(events.back().dump(),
            R"({"status":"locked","file_name":"vision.onnx","progress":0.6666667,)"
            R"("message":"verified","sha256_mismatch":null,"mirror":")" +
                server_.base(0) + R"("})");
  // The chunk events in between rise to the end of the slot and never past it.
  double previous = 0;
  // Skips the first and the last event, which were compared in full above. Writing i + 1 < size
  // avoids subtracting from an unsigned count.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["status"], "downloading");
    EXPECT_EQ(events[i]["message"], "");
    EXPECT_GE(events[i]["progress"].get<double>(), previous);
    previous = events[i]["progress"].get<double>();
  }
  // After the loop, previous holds the last chunk's progress, which must have reached the end of
  // the slot before the verified event.
  EXPECT_FLOAT_EQ(static_cast<float>(previous), kSlot.base + kSlot.span);
}

TEST_F(ModelDownload, deletes_a_leftover_partial_file_and_asks_from_the_start) {
  // The 999 bytes are a correct beginning, yet they are not resumed: a partial file counts only
  // within the call that wrote it.
  test::write_file(partial_file_path(model_dir_, model_.row.name), model_.content.substr(0, 999));
  serve_good(0);
  ASSERT_TRUE(download());
  expect_file_in_place();
  EXPECT_THAT(ranges_to(0), ElementsAre(""));
}

TEST_F(ModelDownload, leaves_a_base_after_one_reply_outside_2xx) {
  struct Case {
    int status;
    std::string text;
  };
  for (const Case& c :
       {Case{404, "HTTP 404 Not Found"}, Case{500, "HTTP 500 Internal Server Error"},
        Case{302, "HTTP 302 Found"}, Case{599, "HTTP 599 <unknown status code>"}}) {
    SCOPED_TRACE(c.status);
    // A server per case starts the request count at zero, so the three requests below belong to
    // this status alone.
    test::ScriptedModelServer server;
    source_ = test::served_source(server, {model_});
    // Has to follow the line above, which replaces the whole of source_. The row's address still
    // begins with the fixture server's base, and that prefix is what gets exchanged for each
    // mirror.
    source_.url_base = server_.base(0);  // the row's url is rebased onto the new server
    // A 302 without a Location is a reply like any other.
    for (int base : {0, 1, 2}) {
      server.on(base, [&c](const httplib::Request&, httplib::Response& response) {
        response.status = c.status;
      });
    }
    const Result<void> result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "download error: all mirrors failed for vision.onnx: " + c.text);
    EXPECT_EQ(server.requests().size(), 3u);  // one per base, no retries
    EXPECT_TRUE(pauses_.empty());
    expect_nothing_left();
  }
}

TEST_F(ModelDownload, all_mirrors_failed_names_the_last_bases_error_only) {
  // Three different failures, so the final message shows which one survives. The second base
  // leaves a five-byte partial file, which must also be gone at the end.
  server_.on(0,
             [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  server_.on(1, [](const httplib::Request&, httplib::Response& response) {
    reply_bytes(response, 200, "short");
  });
  server_.on(2,
             [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
  const Result<void> result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "download error: all mirrors failed for vision.onnx: HTTP 503 Service Unavailable");
  expect_nothing_left();
  EXPECT_THAT(milestone_lines(),
              ElementsAre(started(0, server_), started(1, server_), started(2, server_)));
}

TEST_F(ModelDownload, tries_a_failing_base_three_times_with_a_pause_after_each) {
  // Nothing listens on port 1: every request to the first base fails to connect.
  source_.mirrors[0] = "http://127.0.0.1:1/m0";
  serve_good(1);
  ASSERT_TRUE(download());
  expect_file_in_place();
  // Three pauses for three attempts: the last failure is followed by a pause too, before the next
  // base is tried.
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(3, kPauseAfterFailedRequest));
  // A failed connection leaves no bytes behind, so the next base is asked without a Range.
  EXPECT_THAT(ranges_to(1), ElementsAre(""));
}

TEST_F(ModelDownload, a_redirect_loop_is_a_failed_request_and_a_redirect_elsewhere_is_followed) {
  server_.on(0, [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(request.path);  // to itself, forever
  });
  server_.on(1, [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server_.base(2) + "/moved/vision.onnx");
  });
  serve_good(2);
  ASSERT_TRUE(download());
  expect_file_in_place();
  // Three attempts of eleven hops each on the loop, then the one redirect of the second base.
  EXPECT_EQ(server_.requests_to(0).size(), 3u * (kModelMaxRedirects + 1));
  EXPECT_EQ(pauses_.size(), 3u);
  // The redirect target is fetched at the address it names, not under the usual path of the file.
  EXPECT_EQ(server_.requests_to(2).back().path, "/moved/vision.onnx");
}

TEST_F(ModelDownload, refuses_a_redirect_to_plain_http_outside_the_loopback) {
  for (int base : {0, 1, 2}) {
    server_.on(base, [](const httplib::Request&, httplib::Response& response) {
      // The refusal happens in the client before it contacts the target. It counts as a failed
      // request, so each base is asked three times.
      response.set_redirect("http://models.example.invalid/vision.onnx");
    });
  }
  const Result<void> result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "download error: all mirrors failed for vision.onnx: refusing to fetch "
            "http://models.example.invalid/vision.onnx: only https addresses are allowed");
  EXPECT_EQ(server_.requests().size(), 9u);  // three failed requests on each base
}

TEST_F(ModelDownload, a_short_file_is_kept_and_resumed_on_the_next_base_with_a_range) {
  const std::size_t kept = 12'345;
  server_.on(0, [this](const httplib::Request&, httplib::Response& response) {
    // The reply is complete in itself; only the comparison with the expected 40'000 bytes shows
    // that the file is short.
    reply_bytes(response, 200, model_.content.substr(0, kept));
  });
  serve_good(1);
  ASSERT_TRUE(download());
  expect_file_in_place();
  // Byte positions start at zero, so with 12'345 bytes kept the first missing one is number 12345.
  EXPECT_THAT(ranges_to(1), ElementsAre("bytes=12345-"));
  EXPECT_THAT(milestone_lines(),
              ElementsAre(started(0, server_), started(1, server_), "locked|vision.onnx|verified"));
  // The resumed file's progress counts the kept bytes from the second base's first chunk on.
  const std::vector<Json> events = test::download_payloads(sink_);
  // The events after this one belong to the second base; the very next is its first chunk.
  const auto second_start = std::find_if(events.begin(), events.end(), [this](const Json& e) {
    return e["message"] == "downloading from " + server_.base(1);
  });
  ASSERT_LT(second_start + 1, events.end());
  // The bound is 1/3 + 1/3 * 12'345 / 40'000, about 0.436, which is where the kept bytes alone put
  // the progress.
  EXPECT_GT((second_start + 1)->at("progress").get<double>(),
            kSlot.base + kSlot.span * static_cast<float>(kept) / kSize);
}

TEST_F(ModelDownload, a_server_answering_200_to_a_range_replaces_the_partial_content) {
  server_.on(0, [this](const httplib::Request&, httplib::Response& response) {
    reply_bytes(response, 200, model_.content.substr(0, 5000));
  });
  server_.on(1, [this](const httplib::Request&, httplib::Response& response) {
    // A 200 carries the whole file, so the partial content has to go first. Appending would give
    // 5'000 + 40'000 bytes and fail the check.
    reply_bytes(response, 200, model_.content);  // ignores the Range header
  });
  ASSERT_TRUE(download());
  expect_file_in_place();
  EXPECT_THAT(ranges_to(1), ElementsAre("bytes=5000-"));
}

TEST_F(ModelDownload, a_file_larger_than_announced_is_cut_off_and_416_restarts_the_next_base) {
  server_.on(0, [this](const httplib::Request&, httplib::Response& response) {
    // One mebibyte too much, far more than the client should read before it notices the excess.
    reply_bytes(response, 200, model_.content + std::string(1 << 20, 'x'));
  });
  serve_good(1);
  ASSERT_TRUE(download());
  expect_file_in_place();
  // The oversized partial file asks the second base past its end; the 416 deletes it and the
  // same base is asked again from the start.
  const std::vector<std::string> ranges = ranges_to(1);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_THAT(ranges[0], StartsWith("bytes="));
  // Skips the six characters of "bytes="; stoull then stops at the trailing dash. The number is
  // the size of the partial file at the moment the transfer was cut off.
  EXPECT_GT(std::stoull(ranges[0].substr(6)), kSize);
  EXPECT_LT(std::stoull(ranges[0].substr(6)), kSize + 65536);  // not the whole megabyte
  EXPECT_EQ(ranges[1], "");
  for (const Json& payload : test::download_payloads(sink_)) {
    // Progress is held at the end of the slot even while more bytes than announced arrive. The
    // small tolerance covers the rounding of the float.
    EXPECT_LE(payload["progress"].get<double>(), 0.6666667 + 1e-7);
  }
}

// A 416 normally deletes the partial file and asks again from the start. Here that never helps, so
// a limit of three rounds per base keeps the loop finite: nine requests, and no pause because a
// 416 is an answer and not a failed request.
TEST_F(ModelDownload, a_server_answering_416_to_everything_is_left_after_three_rounds) {
  for (int base : {0, 1, 2}) {
    server_.on(base,
               [](const httplib::Request&, httplib::Response& response) { response.status = 416; });
  }
  const Result<void> result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "download error: all mirrors failed for vision.onnx: HTTP 416 Range Not "
            "Satisfiable, answered 3 times on this base");
  EXPECT_EQ(server_.requests().size(), 9u);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(ModelDownload, a_wrong_file_is_reported_deleted_and_fetched_again_from_the_start) {
  // The same size as the real file, so the size check passes and only the digest differs.
  const std::string wrong = test::model_bytes(kSize, 'w');
  const std::string wrong_digest = test::sha256_of(dir_, wrong);
  server_.on(0, [&wrong](const httplib::Request&, httplib::Response& response) {
    reply_bytes(response, 200, wrong);
  });
  serve_good(1);
  ASSERT_TRUE(download());
  expect_file_in_place();
  // The rejected file was complete, but its bytes are wrong; resuming from it would keep them, so
  // the next base starts over.
  EXPECT_THAT(ranges_to(1), ElementsAre(""));

  std::vector<Json> verifying;
  for (const Json& payload : test::download_payloads(sink_)) {
    if (payload["status"] == "verifying") verifying.push_back(payload);
  }
  ASSERT_EQ(verifying.size(), 1u);
  EXPECT_EQ(verifying[0].dump(),
            R"({"status":"verifying","file_name":"vision.onnx","progress":0.6666667,)"
            R"("message":"hash mismatch, switching mirror","sha256_mismatch":"Expected )" +
                model_.row.sha256 + ", Got " + wrong_digest + R"(","mirror":")" + server_.base(0) +
                R"("})");

  // With every base wrong the recorded error is the lower-case form.
  test::EventRecorder quiet;
  for (int base : {0, 1, 2}) {
    server_.on(base, [&wrong](const httplib::Request&, httplib::Response& response) {
      reply_bytes(response, 200, wrong);
    });
  }
  // Removes the result of the first download, so that expect_nothing_left below judges the second
  // one.
  fs::remove(model_dir_ / model_.row.name);
  ModelHttpClient http = client();
  const Result<void> result =
      download_model_file(http, quiet, model_dir_, source_, model_.row, kSlot, hooks_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "download error: all mirrors failed for vision.onnx: expected " +
                                model_.row.sha256 + ", got " + wrong_digest);
  expect_nothing_left();
}

// Where a dropping mirror cuts the connection: a whole number of the server's 8 KiB writes.
constexpr std::size_t kDroppedAt = 16'384;

// Both ways in which the next base may answer a Range must end in the same file. A dropped
// connection moves on to the next base after a single request and without a pause, unlike a
// stalled one, which is retried where it was.
TEST_F(ModelDownload, a_mirror_that_drops_mid_file_leaves_its_part_for_the_next_base) {
  struct Case {
    const char* next_base;
    test::ScriptedModelServer::Handler serve;
  };
  const Case cases[] = {
      {"honours the Range: its 206 is appended",
       [this](const httplib::Request& request, httplib::Response& response) {
         reply_with_ranges(request, response, model_.content);
       }},
      {"ignores the Range: its 200 starts the file over",
       [this](const httplib::Request&, httplib::Response& response) {
         reply_bytes(response, 200, model_.content);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next_base);
    test::ScriptedModelServer server;
    // Built with the same size and letter as model_, so both hold the same bytes. The cases rely
    // on that: they serve model_.content, and the result is compared with model.content.
    test::ServedModel model = test::served_model(server, dir_, "vision.onnx", kSize, 'v');
    const ModelSource source = test::served_source(server, {model});
    server.on(0, [&model](const httplib::Request&, httplib::Response& response) {
      reply_bytes(response, 200, model.content, kDroppedAt);
    });
    server.on(1, c.serve);
    test::EventRecorder events;
    ModelHttpClient http = client();
    ASSERT_TRUE(download_model_file(http, events, model_dir_, source, model.row, kSlot, hooks_));
    EXPECT_EQ(test::read_file(model_dir_ / "vision.onnx"), model.content);  // size and digest held
    EXPECT_FALSE(fs::exists(partial_file_path(model_dir_, "vision.onnx")));
    EXPECT_EQ(server.requests_to(0).size(), 1u);
    std::vector<std::string> ranges;
    for (const test::SeenRequest& seen : server.requests_to(1)) ranges.push_back(seen.range);
    EXPECT_THAT(ranges, ElementsAre("bytes=16384-"));
    std::vector<std::string> milestones;
    for (const Json& payload : test::download_milestones(events))
      milestones.push_back(test::event_line(payload));
    EXPECT_THAT(milestones,
                ElementsAre(started(0, server), started(1, server), "locked|vision.onnx|verified"));
    // Clears the folder for the next case, whose result could otherwise be mistaken for this
    // one's.
    fs::remove(model_dir_ / "vision.onnx");
  }
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(ModelDownload, fails_only_when_every_mirror_dropped_the_file) {
  for (int base : {0, 1, 2}) {
    server_.on(base, [this](const httplib::Request&, httplib::Response& response) {
      reply_bytes(response, 200, model_.content, kDroppedAt);
    });
  }
  const Result<void> result = download();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("download error: all mirrors failed for vision.onnx: "));
  EXPECT_GT(result.error().size(),
            std::string_view("download error: all mirrors failed for vision.onnx: ").size());
  EXPECT_THAT(ranges_to(0), ElementsAre(""));
  // The second base ignores the Range and sends a 200 that also breaks off at 16'384. Its bytes
  // replace the first part instead of adding to it, so the third base is again asked from 16384
  // and not from 32768.
  EXPECT_THAT(ranges_to(1), ElementsAre("bytes=16384-"));
  EXPECT_THAT(ranges_to(2), ElementsAre("bytes=16384-"));
  expect_nothing_left();
}

TEST_F(ModelDownload, a_206_that_does_not_continue_the_partial_file_leaves_the_base_untouched) {
  server_.on(0, [this](const httplib::Request&, httplib::Response& response) {
    reply_bytes(response, 200, model_.content, kDroppedAt);
  });
  // Asked from byte 16384, it answers the file from its start as a part.
  const auto misplaced = [this](const httplib::Request&, httplib::Response& response) {
    // Appending this body would leave 16'384 + 40'000 = 56'384 bytes. The header gives it away: it
    // begins at byte 0, while the request asked for byte 16384.
    response.set_header("Content-Range", "bytes 0-39999/40000");
    reply_bytes(response, 206, model_.content);
  };
  server_.on(1, misplaced);
  serve_good(2);
  ASSERT_TRUE(download());
  expect_file_in_place();
  // The second base's body never reached the partial file: the third resumes the first's part.
  EXPECT_THAT(ranges_to(2), ElementsAre("bytes=16384-"));

  // With the last base misplaced as well, no base can finish the file, and the error quotes the
  // header next to the byte that was asked for.
  server_.on(2, misplaced);
  fs::remove(model_dir_ / model_.row.name);
  const Result<void> result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "download error: all mirrors failed for vision.onnx: HTTP 206 Partial Content with "
            "Content-Range \"bytes 0-39999/40000\" to a request from byte 16384");
  expect_nothing_left();
}

TEST_F(ModelDownload, a_stalled_body_is_a_failed_request_resumed_on_the_same_base) {
  const std::size_t sent = 1000;  // under the 1 KiB/s limit from the first second
  server_.on(0, [this](const httplib::Request& request, httplib::Response& response) {
    // Only the first request comes without a Range and gets the stalling body; the resumed one is
    // served properly.
    if (!request.get_header_value("Range").empty()) {
      return reply_with_ranges(request, response, model_.content);
    }
    response.set_chunked_content_provider(
        "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
          // offset counts the bytes already sent: the first call writes 1000 bytes, and the next
          // finds offset at 1000 and blocks.
          if (offset < sent) return sink.write(model_.content.data() + offset, sent - offset);
          server_.wait_for_release();  // then nothing more arrives
          return false;
        });
  });
  // One second instead of 60, so that the stall is detected quickly.
  ModelHttpClient http = client(std::chrono::seconds(1));
  ASSERT_TRUE(download(http));
  expect_file_in_place();
  EXPECT_THAT(ranges_to(0), ElementsAre("", "bytes=1000-"));
  // The stalled request counts as failed and is followed by one pause; the resumed one succeeds.
  // The 1000 bytes received before the stall are kept.
  EXPECT_EQ(pauses_.size(), 1u);
}

TEST_F(ModelDownload, checks_free_space_before_any_request) {
  serve_good(0);
  ModelFile text = model_.row;
  text.size = 283'438'275;
  hooks_.free_space = [&](const fs::path& path) -> std::uint64_t {
    EXPECT_EQ(path, model_dir_);
    // One byte less than needed, the closest value that must still be refused.
    return text.size + kDownloadSpaceMargin - 1;
  };
  ModelHttpClient http = client();
  const Result<void> refused =
      download_model_file(http, sink_, model_dir_, source_, text, kSlot, hooks_);
  ASSERT_FALSE(refused);
  // Need and have differ by a single byte, so both appear as the same number of megabytes.
  EXPECT_EQ(refused.error(), "download error: not enough disk space: need ~770MB, have 770MB");
  EXPECT_TRUE(server_.requests().empty());
  // The refusal comes even before the event that announces the first base.
  EXPECT_TRUE(test::download_payloads(sink_).empty());

  // Exactly enough, or unknown (0), goes ahead.
  for (std::uint64_t free : {std::uint64_t{kSize} + kDownloadSpaceMargin, std::uint64_t{0}}) {
    hooks_.free_space = [free](const fs::path&) { return free; };
    // Makes room for a new download in the second round; in the first there is nothing to remove,
    // which fs::remove does not treat as an error.
    fs::remove(model_dir_ / model_.row.name);
    EXPECT_TRUE(download());
    expect_file_in_place();
  }
}

}  // namespace
}  // namespace vorn
