/*
 * Tests the pass that checks every model file, downloads what is missing or damaged and then lets
 * the engine loader start. A case prepares files on disk and replies on a scripted local server,
 * then runs either ensure_models for the pass alone or model_downloader_task for the pass with its
 * status cell and loader callback. The outcome is judged from outside: folder content, recorded
 * requests, events, log lines, status text and the count of loader starts. Expected orders follow
 * the order of the source's files. The in-progress flag is shared beyond one fixture, so TearDown
 * has to clear it.
 */
#include "ai/ensure_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_server.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::reply_with_ranges;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The model folder holds these and nothing else once a pass has ended.
const std::vector<std::string> kModelNames = {"text.onnx", "tokenizer.json", "vision.onnx"};

// Fixture with three files and three bases, each base serving all of them. Tests use fixed
// positions in models_ (0 vision, 1 text, 2 tokenizer), so a change of order in SetUp breaks their
// expectations.
class EnsureModels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::unique_temp_dir("ensure-models");
    model_dir_ = dir_ / "models";
    models_ = {test::served_model(server_, dir_, "vision.onnx", 30'000, 'v'),
               test::served_model(server_, dir_, "text.onnx", 50'000, 't'),
               test::served_model(server_, dir_, "tokenizer.json", 20'000, 'k')};
    options_.source = test::served_source(server_, models_);
    // Recording the pause instead of sleeping keeps the tests fast and lets them count the waits.
    options_.hooks.sleep = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    // Zero means that the free space is unknown, so downloads go ahead whatever disk the tests run
    // on.
    options_.hooks.free_space = [](const fs::path&) -> std::uint64_t { return 0; };
    for (int base : {0, 1, 2}) {
      server_.on(base, [this](const httplib::Request& request, httplib::Response& response) {
        for (const test::ServedModel& model : models_) {
          // The slash makes the whole last path segment match, so a name that merely ends the same
          // way is not served.
          if (request.path.ends_with("/" + model.row.name)) {
            return reply_with_ranges(request, response, model.content);
          }
        }
        response.status = 404;
      });
    }
  }
  void TearDown() override {
    // One test leaves the flag set on purpose; without the reset, a later test in the same process
    // would take the wait-and-check path instead of running a pass.
    download_in_progress().store(false);
    fs::remove_all(dir_);
  }

  // SetUp only names the model folder, so it is created here before the intact copies are written.
  void install_all() {
    fs::create_directories(model_dir_);
    for (const test::ServedModel& model : models_) {
      test::write_file(model_dir_ / model.row.name, model.content);
    }
  }

  ModelDownloaderInputs inputs() {
    // The aliasing constructor with an empty owner gives a shared_ptr that points to sink_ but
    // never deletes it. The fixture must therefore outlive the task. The folder and options are
    // read at the time of this call, so a test has to change them first.
    return {std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &sink_), model_dir_, status_,
            options_, [this] { ++loader_starts_; }};
  }

  // Joins status, file name and message with bars. Chunk events are not milestones, which keeps
  // the expected lists independent of how the body is split.
  std::vector<std::string> milestone_lines() {
    std::vector<std::string> lines;
    for (const Json& payload : test::download_milestones(sink_))
      lines.push_back(test::event_line(payload));
    return lines;
  }

  test::ScriptedModelServer server_;
  fs::path dir_;
  fs::path model_dir_;
  std::vector<test::ServedModel> models_;
  ModelPassOptions options_;
  std::vector<std::chrono::milliseconds> pauses_;
  test::EventRecorder sink_;
  std::shared_ptr<ModelStatusCell> status_ = std::make_shared<ModelStatusCell>();
  std::atomic<int> loader_starts_{0};
};

TEST_F(EnsureModels, intact_files_are_verified_from_cache_and_start_the_engine_loader) {
  install_all();
  model_downloader_task(inputs());

  const std::vector<Json> events = test::download_payloads(sink_);
  // An ASSERT, because the indexing below needs all five events: one per file and two for the
  // whole pass.
  ASSERT_EQ(events.size(), 5u);
  const char* kCached[] = {
      R"js({"status":"locked","file_name":"vision.onnx","progress":0.33333334,"message":"verified (cached)","sha256_mismatch":null,"mirror":"-"})js",
      R"js({"status":"locked","file_name":"text.onnx","progress":0.6666667,"message":"verified (cached)","sha256_mismatch":null,"mirror":"-"})js",
      R"js({"status":"locked","file_name":"tokenizer.json","progress":1.0,"message":"verified (cached)","sha256_mismatch":null,"mirror":"-"})js",
  };
  // Progress is the share of files done, printed as a float: 1/3 gives 0.33333334, 2/3 gives
  // 0.6666667.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].dump(), kCached[i]);
  // The pass's own event, then the identical final one.
  const std::string kAllVerified =
      R"({"status":"locked","file_name":"-","progress":1.0,"message":"all models verified","sha256_mismatch":null,"mirror":"-"})";
  EXPECT_EQ(events[3].dump(), kAllVerified);
  EXPECT_EQ(events[4].dump(), kAllVerified);

  EXPECT_EQ(model_status_text(status_->get()), "locked:cpu");
  EXPECT_EQ(loader_starts_, 1);
  EXPECT_THAT(server_.requests(), IsEmpty());
  EXPECT_FALSE(download_in_progress());
}

TEST_F(EnsureModels, a_damaged_file_is_deleted_downloaded_anew_and_then_the_loader_starts) {
  install_all();
  std::string damaged = models_[1].content;
  // XOR with a nonzero value always changes the byte but keeps the size at 50'000, so only the
  // digest can reveal the damage.
  damaged[100] ^= 0x55;
  test::write_file(model_dir_ / "text.onnx", damaged);
  // A partial file of it from an earlier run: a resume would keep its damage.
  test::write_file(model_dir_ / "text.onnx.part", damaged.substr(0, 20'000));
  test::LogCapture logs;

  model_downloader_task(inputs());

  EXPECT_EQ(test::read_file(model_dir_ / "text.onnx"), models_[1].content);
  // Neither the damaged copy nor its partial file is left.
  EXPECT_EQ(test::folder_names(model_dir_), kModelNames);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].range, "");  // fetched from its first byte
  EXPECT_THAT(milestone_lines(),
              ElementsAre("locked|vision.onnx|verified (cached)",
                          "downloading|text.onnx|downloading from " + server_.base(0),
                          "locked|text.onnx|verified", "locked|tokenizer.json|verified (cached)",
                          "locked|-|all models verified", "locked|-|all models verified"));
  // The text up to "expected" tells a digest mismatch from the "(missing)" form that an absent
  // file gets.
  EXPECT_EQ(logs.matching("WARN] vorn::ai::downloader: model text.onnx invalid (expected ").size(),
            1u);
  EXPECT_EQ(logs.matching("INFO] vorn: models verified — loading engine").size(), 1u);
  EXPECT_EQ(model_status_text(status_->get()), "locked:cpu");
  EXPECT_EQ(loader_starts_, 1);
}

TEST_F(EnsureModels, an_empty_folder_downloads_every_file_in_order) {
  test::LogCapture logs;
  // Nothing has created the model folder yet, so the pass must also cope with its absence.
  ASSERT_TRUE(ensure_models(sink_, model_dir_, options_));
  std::vector<std::string> paths;
  for (const test::SeenRequest& seen : server_.requests()) paths.push_back(seen.path);
  EXPECT_THAT(paths, ElementsAre("/repo/vision.onnx", "/repo/text.onnx", "/repo/tokenizer.json"));
  EXPECT_EQ(logs.matching("invalid (missing), redownloading").size(), 3u);
  for (const test::ServedModel& model : models_) {
    EXPECT_EQ(test::read_file(model_dir_ / model.row.name), model.content);
  }
}

TEST_F(EnsureModels, a_placeholder_base_is_skipped_without_a_request_and_named_once) {
  const std::string placeholder = "https://models-mirror.invalid/hf-models";
  options_.source.mirrors = {server_.base(0), placeholder, server_.base(2)};
  // With 404 on the first base, every file has to go past the placeholder in second place to reach
  // the third base. A 404 itself causes no pause, so the empty pause list below speaks for the
  // placeholder alone.
  server_.on(0,
             [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  test::LogCapture logs;

  ASSERT_TRUE(ensure_models(sink_, model_dir_, options_));

  for (const test::ServedModel& model : models_) {
    EXPECT_EQ(test::read_file(model_dir_ / model.row.name), model.content);
  }
  // A request to the placeholder would have failed, and every failed request is paused after.
  EXPECT_THAT(pauses_, IsEmpty());
  EXPECT_EQ(server_.requests_to(0).size(), 3u);
  EXPECT_EQ(server_.requests_to(2).size(), 3u);
  for (const Json& payload : test::download_payloads(sink_)) {
    EXPECT_NE(payload["mirror"], placeholder) << payload.dump();
  }
  // Three files pass the placeholder, yet the log names it once.
  EXPECT_EQ(logs.matching("model mirror " + placeholder + " skipped").size(), 1u);
}

TEST_F(EnsureModels, every_start_hashes_every_file_again) {
  install_all();
  ASSERT_TRUE(ensure_models(sink_, model_dir_, options_));
  EXPECT_EQ(test::folder_names(model_dir_), kModelNames);  // nothing of the check is kept
  // Damage that keeps each file's size, time stamp and inode, as a disk fault or an edit whose
  // time stamp was put back does: one byte of the tokenizer definition changed.
  std::string edited = models_[2].content;
  // Flips bits of byte 10'000 of 20'000; the length stays the same.
  edited[edited.size() / 2] ^= 0x29;
  for (const auto& [name, damage] :
       {std::pair{"vision.onnx", std::string("damage")}, std::pair{"tokenizer.json", edited}}) {
    const fs::path path = model_dir_ / name;
    const fs::file_time_type stamp = fs::last_write_time(path);
    // Opening for both reading and writing keeps the old content, where out alone would truncate
    // it: "damage" replaces just the first six bytes. The temporary stream is closed at the end of
    // this statement, so the time stamp restored next is not overwritten by a late flush.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << damage;
    fs::last_write_time(path, stamp);
  }

  ASSERT_TRUE(ensure_models(sink_, model_dir_, options_));
  std::vector<std::string> paths;
  for (const test::SeenRequest& seen : server_.requests()) paths.push_back(seen.path);
  // The first pass found everything intact and sent no request, so these two come from the second
  // pass. The untouched text file is not fetched.
  EXPECT_THAT(paths, ElementsAre("/repo/vision.onnx", "/repo/tokenizer.json"));
  for (const test::ServedModel& model : models_) {
    EXPECT_EQ(test::read_file(model_dir_ / model.row.name), model.content) << model.row.name;
  }
  EXPECT_EQ(test::folder_names(model_dir_), kModelNames);
}

TEST_F(EnsureModels, a_file_no_base_serves_ends_the_pass_degraded_without_the_later_files) {
  // Only the address changes, not the name. No handler branch matches it, so each base answers
  // 404, while the error still speaks of vision.onnx.
  options_.source.files[0].url = server_.base(0) + "/repo/nowhere.onnx";
  test::LogCapture logs;
  model_downloader_task(inputs());

  const std::string error =
      "download error: all mirrors failed for vision.onnx: HTTP 404 Not Found";
  EXPECT_EQ(model_status_text(status_->get()), "degraded: " + error);
  EXPECT_EQ(test::download_payloads(sink_).back().dump(),
            R"({"status":"error","file_name":"-","progress":1.0,"message":"AI degraded: )" + error +
                R"(","sha256_mismatch":null,"mirror":"-"})");
  EXPECT_EQ(server_.requests().size(), 3u);  // the first file on each base, nothing after
  EXPECT_EQ(logs.matching("ERROR] vorn::ai::downloader: model init failed: " + error).size(), 1u);
  EXPECT_EQ(loader_starts_, 0);
  EXPECT_FALSE(download_in_progress());
}

TEST_F(EnsureModels, a_model_folder_that_cannot_be_made_sends_only_the_error_event) {
  install_all();
  // A directory cannot be created beneath a regular file, whatever rights the test runs with. The
  // intact files stay in the old folder, which the task no longer looks at.
  test::write_file(dir_ / "plain-file", "x");
  model_dir_ = dir_ / "plain-file" / "models";
  model_downloader_task(inputs());

  ASSERT_EQ(test::download_payloads(sink_).size(), 1u);
  EXPECT_EQ(test::download_payloads(sink_)[0]["status"], "error");
  const std::string status = model_status_text(status_->get());
  EXPECT_TRUE(status.starts_with("degraded: io error: ")) << status;
  EXPECT_EQ(loader_starts_, 0);
}

TEST_F(EnsureModels, a_file_that_changes_after_its_check_fails_the_second_check) {
  install_all();
  fs::remove(model_dir_ / "tokenizer.json");
  // While the tokenizer downloads, the vision file on disk is damaged behind the pass's back.
  server_.on(0, [this](const httplib::Request& request, httplib::Response& response) {
    // The replacement has the right size, so only hashing again can notice it. It is written
    // before the reply is sent, hence after the vision file's first check and before the pass can
    // end.
    test::write_file(model_dir_ / "vision.onnx", std::string(30'000, 'z'));
    reply_with_ranges(request, response, models_[2].content);
  });
  model_downloader_task(inputs());

  const std::string status = model_status_text(status_->get());
  EXPECT_TRUE(status.starts_with("degraded: model error: vision.onnx: expected ")) << status;
  EXPECT_EQ(loader_starts_, 0);
}

TEST_F(EnsureModels, a_pass_beside_a_running_one_only_waits_and_checks) {
  // Stands in for another pass that never finishes, since nothing clears the flag during the test.
  download_in_progress().store(true);

  const Result<std::string> missing = ensure_models(sink_, model_dir_, options_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "models not ready");

  install_all();
  const Result<std::string> intact = ensure_models(sink_, model_dir_, options_);
  ASSERT_TRUE(intact);
  EXPECT_EQ(*intact, "cpu");

  // Two calls, two recorded waits: the call that fails and the one that succeeds wait equally long
  // before they look at the folder.
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(2, kConcurrentPassWait));
  EXPECT_THAT(test::download_payloads(sink_), IsEmpty());
  EXPECT_THAT(server_.requests(), IsEmpty());
  EXPECT_TRUE(download_in_progress());  // the running pass owns the flag
}

}  // namespace
}  // namespace vorn
