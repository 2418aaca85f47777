// The start-up scan: every folder scanned, "scan-complete", then changed and pending photos
// queued without waiting.
#include "library/startup_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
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
using ::testing::Not;

// Keeps the order and any duplicates, since the tests check both: one photo may be queued twice in
// a single start.
std::vector<int64_t> drain_ids(AiJobReceiver& rx) {
  std::vector<int64_t> ids;
  while (auto job = rx.try_receive()) ids.push_back(job->file_id);
  return ids;
}

class StartupScanTest : public ::testing::Test {
 protected:
  // The logger has to be there before a test calls run(), which reads its answer back from the
  // recent log lines.
  void SetUp() override { test::install_test_logger(); }

  // The prewarm and the backfill that every scan starts write into the library's folder.
  void TearDown() override { EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(60))); }

  // Runs the scan on this thread and answers the log lines it wrote.
  std::vector<std::string> run(AiJobSender& tx, uint64_t generation = 0) {
    // The counter is static so that each run in this process gets its own marker. The log ring
    // outlives a single run, and without a distinct marker the lines of an earlier run could not
    // be told apart.
    static std::atomic<int> runs{0};
    const std::string marker = "startup scan test run " + std::to_string(runs++);
    log_info(log_target::kVorn, "{}", marker);
    // The same generation goes into the shared counter and into the argument, so the two agree
    // during the scan.
    startup_scan({.data_dir = lib_.dir() / "data",
                  .db = lib_.shared_db(),
                  .ai_jobs = tx,
                  .queue_generation = std::make_shared<std::atomic<uint64_t>>(generation),
                  .events = sink_,
                  .watcher = nullptr},
                 generation);
    std::vector<std::string> lines;
    // The ring is read from the newest line back to this run's marker. Inserting each line at the
    // front turns the answer into the order in which the lines were written.
    for (const std::string& line : recent_log_lines(LogRing::kCapacity)) {
      if (line.find(marker) != std::string::npos) break;
      lines.insert(lines.begin(), line);
    }
    return lines;
  }

  // Only creates the files on disk. A test must still insert the folder into the database before a
  // scan will look at it.
  fs::path make_folder(const std::string& name, const std::vector<std::string>& files) {
    const fs::path dir = lib_.dir() / name;
    fs::create_directories(dir);
    for (const std::string& file : files) std::ofstream(dir / file) << "1";
    return dir;
  }

  test::TempLibrary lib_;
  std::shared_ptr<test::EventRecorder> sink_ = std::make_shared<test::EventRecorder>();
};

TEST_F(StartupScanTest, empty_library_still_announces_completion_and_the_pending_count) {
  auto [tx, rx] = make_ai_channel();
  auto lines = run(tx);
  EXPECT_THAT(sink_->events(), ElementsAre("scan-complete []"));
  // The count is logged even when it is 0, so this line appears on each start-up scan of an empty
  // library.
  EXPECT_THAT(lines, Contains(HasSubstr("INFO] vorn: enqueueing 0 files for AI processing")));
  EXPECT_TRUE(drain_ids(rx).empty());
}

TEST_F(StartupScanTest, new_photo_is_queued_as_changed_then_again_as_pending) {
  const fs::path dir = make_folder("photos", {"old.jpg"});
  ASSERT_TRUE(lib_.db().insert_folder(dir.string()).ok());
  auto [tx, rx] = make_ai_channel();
  run(tx);
  const int64_t old_id = std::stoll(lib_.value("SELECT id FROM files WHERE filename='old.jpg'"));
  // Nothing here processes the jobs, so the photo is still pending after it was queued as changed,
  // and the second pass queues the same id again.
  EXPECT_THAT(drain_ids(rx), ElementsAre(old_id, old_id));

  std::ofstream(dir / "new.jpg") << "1";  // added while the program was closed
  run(tx, 3);
  const int64_t new_id = std::stoll(lib_.value("SELECT id FROM files WHERE filename='new.jpg'"));
  // Changed files first, then every pending one (the AI never got to old.jpg) by id.
  EXPECT_THAT(drain_ids(rx), ElementsAre(new_id, old_id, new_id));
}

TEST_F(StartupScanTest, a_failing_folder_is_logged_and_the_others_are_scanned) {
  const fs::path good = make_folder("good", {"g.jpg"});
  const fs::path bad = make_folder("bad", {"b.jpg"});
  const int64_t good_id = *lib_.db().insert_folder(good.string());
  const int64_t bad_id = *lib_.db().insert_folder(bad.string());
  // Gives the two folders different creation times, in the order of their ids, so that they cannot
  // tie.
  lib_.exec("UPDATE folders SET created_at=id");
  // The condition limits the refusal to the bad folder's id, and inserts for the good folder go
  // through.
  lib_.exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.folder_id=" +
            std::to_string(bad_id) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto [tx, rx] = make_ai_channel();
  auto lines = run(tx);

  EXPECT_THAT(lines, Contains(HasSubstr("ERROR] vorn: startup scan " + bad.string() + " failed")));
  // The log names the folder that failed but must not repeat the database's own error text.
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr("refused")));
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files WHERE folder_id=" + std::to_string(good_id)),
            "1");
  // One failed folder neither suppresses the event nor adds a second one.
  EXPECT_THAT(sink_->events(), ElementsAre("scan-complete []"));
}

TEST_F(StartupScanTest, folder_of_an_unplugged_drive_keeps_its_photos_and_edits) {
  const fs::path drive = make_folder("drive", {"a.jpg", "b.jpg"});
  ASSERT_TRUE(lib_.db().insert_folder(drive.string()).ok());
  auto [tx, rx] = make_ai_channel();
  run(tx);
  // The edits are made after the first scan, because only then do the photos have rows. The
  // snapshot taken next therefore covers photos together with their edits.
  test::edit_every_photo(lib_.file());
  const std::string before = test::photos_with_edits(lib_.file());
  const fs::path away = lib_.dir() / "unplugged";
  test::move_contents(drive, away);

  // With its contents gone the folder must be treated as offline, not as a folder whose photos
  // were deleted, otherwise the rows and their edits would be lost.
  EXPECT_THAT(run(tx), Contains(HasSubstr("WARN] vorn::scanner: folder offline, nothing changed: " +
                                          drive.string())));
  EXPECT_EQ(test::photos_with_edits(lib_.file()), before);
  test::move_contents(away, drive);
  // The returned files must match their old rows. If they were added as new photos, the snapshot
  // would differ.
  run(tx);
  EXPECT_EQ(test::photos_with_edits(lib_.file()), before);
}

TEST_F(StartupScanTest, full_channel_drops_the_rest_without_waiting) {
  // The folder does not exist on disk, so the scan finds no changed files and the five rows added
  // by hand are the only candidates for the queue.
  const int64_t folder = lib_.add_folder("/not/on/disk");
  for (int i = 0; i < 5; ++i) lib_.add_file(folder, std::to_string(i) + ".jpg");
  // Room for two jobs, and nobody receives while the scan runs on this same thread, so a send that
  // waited for space would hang the test. The log still announces all 5, as that is the pending
  // count and not the number accepted.
  auto [tx, rx] = make_ai_channel(2);
  auto lines = run(tx);
  EXPECT_THAT(lines, Contains(HasSubstr("enqueueing 5 files for AI processing")));
  EXPECT_EQ(drain_ids(rx).size(), 2u);
  // The dropped photos stay pending for the next start.
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files WHERE ai_processed=0"), "5");
}

}  // namespace
}  // namespace vorn
