// The road every scan takes: scan, "scan-complete", AI jobs, follow-up passes.
#include "library/scan_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "event_recorder.h"
#include "log_capture.h"
#include "test_library.h"
#include "utils/detached_thread.h"
#include "utils/logging.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::LogCapture;

// Empties the channel in arrival order and stops at the first empty answer, so it takes what is
// queued now and does not wait for more.
std::vector<AiJob> drain(AiJobReceiver& rx) {
  std::vector<AiJob> jobs;
  while (auto job = rx.try_receive()) jobs.push_back(std::move(*job));
  return jobs;
}

class ScanPipelineTest : public ::testing::Test {
 protected:
  // The prewarm and the backfill that every scan starts write into the library's folder.
  void TearDown() override { EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(60))); }

  // Each call makes a new generation counter that starts at 0, while the database and the event
  // recorder stay the same from call to call.
  LibraryServices services(AiJobSender sender) {
    return {.data_dir = lib_.dir() / "data",
            .db = lib_.shared_db(),
            .ai_jobs = std::move(sender),
            .queue_generation = std::make_shared<std::atomic<uint64_t>>(0),
            .events = events_,
            .watcher = nullptr};
  }

  // A folder "new" with two photos and a file that is none, registered in the library.
  FolderToScan new_folder() {
    const fs::path root = lib_.dir() / "new";
    fs::create_directories(root);
    // The one-byte contents are not decodable pictures, yet the tests count x.jpg and y.png as
    // photos, so a scan must accept them without decoding.
    for (const char* name : {"x.jpg", "y.png", "z.txt"}) std::ofstream(root / name) << "1";
    return {*lib_.db().insert_folder(root.string()), root.string()};
  }

  test::TempLibrary lib_;
  std::shared_ptr<test::EventRecorder> events_ = std::make_shared<test::EventRecorder>();
};

TEST_F(ScanPipelineTest, changed_files_are_queued_with_the_callers_generation) {
  const FolderToScan folder = new_folder();
  auto [tx, rx] = make_ai_channel();
  const ScanReport report = scan_library_folders(services(tx), {folder}, 7, {});

  // One row for the one folder: its id, then 2 for x.jpg and y.png. z.txt is not counted.
  EXPECT_EQ(report.results, Json::parse("[[" + std::to_string(folder.id) + ", 2, 0]]"));
  EXPECT_TRUE(report.library_changed);
  EXPECT_EQ(report.queued, 2u);
  auto jobs = drain(rx);
  ASSERT_EQ(jobs.size(), 2u);
  for (const AiJob& job : jobs) {
    EXPECT_THAT(job.path, HasSubstr(folder.path + "/"));
    // The services hold a counter at 0, so a 7 here can only come from the argument of the call.
    EXPECT_EQ(job.generation, 7u);
    EXPECT_EQ(lib_.value("SELECT display_path FROM files WHERE id=" + std::to_string(job.file_id)),
              job.path);
  }
  EXPECT_THAT(events_->events(), ElementsAre("scan-complete []"));

  // A second scan finds nothing new: nothing queued, the library unchanged.
  const ScanReport again = scan_library_folders(services(tx), {folder}, 7, {});
  // The first scan's jobs were drained above, so a job found now would have to come from this
  // second scan.
  EXPECT_FALSE(again.library_changed);
  EXPECT_TRUE(drain(rx).empty());
}

TEST_F(ScanPipelineTest, a_failed_scan_is_logged_and_followed_up_only_when_asked) {
  const FolderToScan folder = new_folder();
  // The trigger aborts each insert into files with a known text, so the scan fails in a way the
  // checks below can match exactly.
  lib_.exec("CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto [tx, rx] = make_ai_channel();
  ScanFollowUp follow_up{
      .complete = CompleteEvent::kResults,
      .log_failure =
          [](const FolderToScan& failed, const std::string& error) {
            log_error(log_target::kVorn, "scan of {} failed: {}", failed.id, error);
          },
      .follow_up_after_failure = false,
  };
  LogCapture log;
  ScanReport report = scan_library_folders(services(tx), {folder}, 1, follow_up);
  // The report puts the folder's path before the error, while the callback gets the bare error:
  // the log line below ends in "failed: full".
  EXPECT_THAT(report.failures, ElementsAre(folder.path + ": full"));
  EXPECT_TRUE(report.library_changed);  // batches before a failure stay
  EXPECT_THAT(log.lines(), Contains(HasSubstr("ERROR] vorn: scan of " +
                                              std::to_string(folder.id) + " failed: full")));
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(drain(rx).empty());

  // The trigger is still in place, so this scan fails too and only the flag differs. No event had
  // been recorded before, so the one found now belongs to this run. Its list is empty even with
  // kResults, because the only folder failed.
  follow_up.follow_up_after_failure = true;
  report = scan_library_folders(services(tx), {folder}, 1, follow_up);
  EXPECT_THAT(events_->events(), ElementsAre("scan-complete []"));
}

}  // namespace
}  // namespace vorn
