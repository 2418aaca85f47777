/*
 * Follows a file change to the library rescan in four steps: matching a path to its folder,
 * collecting paths and waiting for quiet, watching real folders, and the rescan itself. The
 * debounce runs on a fake scheduler, where sent paths take effect in `run_posted` and time passes
 * only in `advance`, so tests call them in that order. The tests on real folders share one app
 * state, whose watcher cell holds the running set, and note folder ids instead of scanning. The
 * last group calls the real rescan directly, without any watcher.
 */
#include "watcher/folder_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/scan_pipeline.h"
#include "log_capture.h"
#include "main/app_state.h"
#include "test_library.h"
#include "utils/logging.h"
#include "watch_test_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// --- which folder a changed path belongs to -------------------------------------------------

TEST(FolderForPath, picks_the_longest_key_lying_over_the_path) {
  // The keys overlap on purpose: "/d/photos" is a text prefix of "/d/photos2", and "/d/a" lies
  // over "/d/a/b". A match must end at a whole path component, so "/d/a/bc/x.jpg" belongs to
  // folder 3, not 4.
  const std::vector<WatchedFolder> folders = {
      {1, "/d/photos", "/d/photos"},
      {2, "/d/photos2", "/d/photos2"},
      {3, "/d/a", "/d/a"},
      {4, "/d/a/b", "/d/a/b"},
  };
  struct Case {
    std::string path;
    std::optional<int64_t> folder;  // absent: no folder lies over the path
  };
  const std::vector<Case> cases = {
      {"/d/photos2/a.jpg", 2},
      {"/d/photos/a.jpg", 1},
      {"/d/photos", 1},
      {"/d/a/bc/x.jpg", 3},
      {"/d/a/b/x.jpg", 4},
      {"/d/a/b", 4},
      {"/d/a/b/c/d/e.jpg", 4},
      {"/d/A/b/x.jpg", std::nullopt},
      {"/d/ab", std::nullopt},
      {"/d", std::nullopt},
      {"/d/photos3", std::nullopt},
      {"/e/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const WatchedFolder* found = folder_for_path(folders, c.path);
    if (!c.folder) {
      EXPECT_EQ(found, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(found->id, *c.folder) << c.path;
  }
  // The root key already ends in a slash, so a check that wants another slash after the key would
  // miss "/e/x.jpg". For "/d/x.jpg" both keys match and the longer one wins.
  const std::vector<WatchedFolder> with_root = {{7, "/", "/"}, {8, "/d", "/d"}};
  EXPECT_EQ(folder_for_path(with_root, "/e/x.jpg")->id, 7);
  EXPECT_EQ(folder_for_path(with_root, "/d/x.jpg")->id, 8);
}

// --- the dispatcher with a fake clock -------------------------------------------------------

class WatchDispatcherTest : public ::testing::Test {
 protected:
  // The callback only notes the folder's id, so `rescans_` shows both how often and in what order
  // rescans came.
  std::shared_ptr<WatchDispatcher> make(std::vector<WatchedFolder> folders) {
    return std::make_shared<WatchDispatcher>(
        std::move(folders), scheduler_,
        [this](const WatchedFolder& folder) { rescans_.push_back(folder.id); });
  }

  std::shared_ptr<test::FakeScheduler> scheduler_ = std::make_shared<test::FakeScheduler>();
  std::vector<int64_t> rescans_;
  const std::vector<WatchedFolder> two_ = {{1, "/lib/one", "/lib/one"},
                                           {2, "/lib/two", "/lib/two"}};
};

TEST_F(WatchDispatcherTest, rescans_once_three_seconds_after_the_last_event) {
  auto dispatcher = make(two_);
  ASSERT_TRUE(dispatcher->try_send("/lib/one/a.jpg"));
  // Sending only queues the path; the wait is armed when the posted work runs, so the clock must
  // not be advanced before this.
  scheduler_->run_posted();
  scheduler_->advance(2s);
  ASSERT_TRUE(dispatcher->try_send("/lib/one/sub/b.jpg"));  // re-arms the wait
  scheduler_->run_posted();
  // The second event came at 2 s and moved the rescan from 3 s to 5 s. This stops at 4.999 s, and
  // the next millisecond reaches it.
  scheduler_->advance(2999ms);
  EXPECT_THAT(rescans_, IsEmpty());
  scheduler_->advance(1ms);
  EXPECT_THAT(rescans_, ElementsAre(1));
  scheduler_->advance(10s);
  EXPECT_THAT(rescans_, ElementsAre(1));
}

// Folder 1 is armed at 0 s and due at 3 s, folder 2 is armed at 1 s and due at 4 s; the last two
// advances stop at exactly those times. A wait shared by both folders would hold folder 1 back
// until 4 s.
TEST_F(WatchDispatcherTest, debounces_each_folder_on_its_own_and_drops_paths_outside) {
  auto dispatcher = make(two_);
  dispatcher->try_send("/lib/one/a.jpg");
  dispatcher->try_send("/elsewhere/x.jpg");
  scheduler_->run_posted();
  scheduler_->advance(1s);
  dispatcher->try_send("/lib/two/b.jpg");
  scheduler_->run_posted();
  scheduler_->advance(2s);
  EXPECT_THAT(rescans_, ElementsAre(1));
  scheduler_->advance(1s);
  EXPECT_THAT(rescans_, ElementsAre(1, 2));
}

TEST_F(WatchDispatcherTest, coalesces_a_burst_of_ten_thousand_events_without_blocking) {
  auto dispatcher = make(two_);
  int accepted = 0;
  for (int i = 0; i < 10000; ++i) {
    accepted += dispatcher->try_send("/lib/one/f" + std::to_string(i) + ".jpg") ? 1 : 0;
  }
  // Nothing drains the channel during the loop, so it takes exactly as many paths as it has slots
  // and refuses the rest at once.
  EXPECT_EQ(accepted, static_cast<int>(WatchDispatcher::kChannelSlots));
  scheduler_->run_posted();
  EXPECT_TRUE(dispatcher->try_send("/lib/one/late.jpg"));  // slots free again once drained
  scheduler_->run_posted();
  scheduler_->advance(3s);
  EXPECT_THAT(rescans_, ElementsAre(1));
}

// Folder 1 alone fills the channel, so the refused path is the only sign of a change in folder 2.
// False therefore means that the path was not queued, not that its folder is forgotten; a path
// outside both folders is refused too, but marks nothing.
TEST_F(WatchDispatcherTest, a_path_that_finds_the_channel_full_rescans_its_folder_all_the_same) {
  auto dispatcher = make(two_);
  for (std::size_t i = 0; i < WatchDispatcher::kChannelSlots; ++i) {
    ASSERT_TRUE(dispatcher->try_send("/lib/one/burst" + std::to_string(i) + ".jpg"));
  }
  EXPECT_FALSE(dispatcher->try_send("/lib/two/the-one-photo.jpg"));
  EXPECT_FALSE(dispatcher->try_send("/elsewhere/x.jpg"));
  scheduler_->run_posted();
  scheduler_->advance(3s);
  EXPECT_THAT(rescans_, UnorderedElementsAre(1, 2));

  // Marked just before the watcher set is retired: the rescan still comes.
  for (std::size_t i = 0; i < WatchDispatcher::kChannelSlots; ++i) {
    dispatcher->try_send("/lib/one/more" + std::to_string(i) + ".jpg");
  }
  dispatcher->try_send("/lib/two/later.jpg");
  dispatcher->close();
  scheduler_->run_posted();
  scheduler_->advance(3s);
  // `rescans_` is not cleared between the rounds, so each folder appears once for each of the two.
  EXPECT_THAT(rescans_, UnorderedElementsAre(1, 2, 1, 2));
}

TEST_F(WatchDispatcherTest, overflow_rescans_every_folder_even_with_a_full_channel) {
  auto dispatcher = make(two_);
  for (int i = 0; i < 100; ++i) dispatcher->try_send("/lib/one/f.jpg");
  // Only folder 1 had paths, yet both folders must be rescanned, and folder 1 still only once.
  dispatcher->rescan_all();
  scheduler_->run_posted();
  scheduler_->advance(3s);
  EXPECT_THAT(rescans_, UnorderedElementsAre(1, 2));
}

TEST_F(WatchDispatcherTest, closed_channel_drops_new_paths_but_armed_rescans_still_run) {
  auto dispatcher = make(two_);
  dispatcher->try_send("/lib/two/a.jpg");
  scheduler_->run_posted();
  dispatcher->close();
  EXPECT_FALSE(dispatcher->try_send("/lib/one/a.jpg"));
  // After the close this arms nothing either: folder 1 never shows up in the result.
  dispatcher->rescan_all();
  scheduler_->run_posted();
  // Gives up the test's reference before the wait runs out; an armed rescan must not depend on it.
  dispatcher.reset();
  scheduler_->advance(3s);
  EXPECT_THAT(rescans_, ElementsAre(2));
}

// --- start_watcher on real folders (real inotify, fake clock) -------------------------------

class StartWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::install_test_logger();
    auto opened = Database::open(root_ / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    state_.db = std::move(opened).value();
    state_.data_dir = root_ / "a" / "data";  // the data folder inside a library folder
    fs::create_directories(state_.data_dir / "cache" / "thumbnails");
  }
  // The watcher set goes first, then the waits it armed, and the folders last, so that deleting
  // them is not reported to a live watcher.
  void TearDown() override {
    drop_all();
    scheduler_->drop_pending();
    fs::remove_all(root_);
  }

  // With `create` false the folder is known to the database but absent from the disk. The result
  // is 0 if the insert fails.
  int64_t add_folder(const fs::path& dir, bool create = true) {
    if (create) fs::create_directories(dir);
    auto id = state_.db->insert_folder(dir.string());
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
  // Can be called again in a test: the set is then replaced to fit the folders now in the
  // database.
  void start() {
    start_watcher({.db = state_.db,
                   .data_dir = state_.data_dir,
                   .cell = state_.watcher,
                   .scheduler = scheduler_,
                   .rescan = [this](const WatchedFolder& f) { rescans_.push_back(f.id); }});
  }
  void drop_all() {
    const MutexLock lock(state_.watcher->mutex);
    state_.watcher->state.reset();
  }
  bool running() {
    const MutexLock lock(state_.watcher->mutex);
    return state_.watcher->state != nullptr;
  }
  // Lets real changes through (bounded real waits) until `folder` has been rescanned. Each
  // round runs out the debounce on the fake clock at once.
  void settle_until(int64_t folder) {
    // One deadline covers all rounds, so a stream of unrelated events cannot stretch the wait past
    // 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::find(rescans_.begin(), rescans_.end(), folder) == rescans_.end()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A failed assertion leaves only this helper; the calling test goes on with its next line.
      ASSERT_TRUE(left.count() > 0 && scheduler_->wait_for_post(left))
          << "no rescan of folder " << folder << " in time";
      scheduler_->run_posted();
      // A change may be spread over several rounds and rescan its folder in each, which is why
      // tests check the ids with `Each` and not an exact count.
      scheduler_->advance(WatchDispatcher::kDebounce);
    }
  }
  bool log_has(const std::string& text) {
    for (const std::string& line : recent_log_lines(LogRing::kCapacity)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path root_ = test::unique_temp_dir("watcher");
  AppState state_;
  std::shared_ptr<test::FakeScheduler> scheduler_ = std::make_shared<test::FakeScheduler>();
  std::vector<int64_t> rescans_;
};

TEST_F(StartWatcherTest, watches_the_other_folders_when_one_cannot_be_watched) {
  const int64_t a = add_folder(root_ / "a");
  add_folder(root_ / "missing", /*create=*/false);
  // Added after the missing folder, so a start that gave up at the first failure would leave this
  // one unwatched.
  const int64_t b = add_folder(root_ / "b");
  start();
  ASSERT_TRUE(running());
  EXPECT_TRUE(log_has("watcher start failed: cannot watch " + (root_ / "missing").string()));
  EXPECT_TRUE(log_has("file watcher started"));

  test::write_file(root_ / "b" / "new.jpg");
  settle_until(b);
  // `Each` also holds for an empty list, but `settle_until` has already made sure that b is in it.
  EXPECT_THAT(rescans_, Each(b));

  // New directories count as a change even with no file in them.
  fs::create_directories(root_ / "a" / "sub" / "deeper");
  settle_until(a);
}

TEST_F(StartWatcherTest, ignores_changes_in_the_data_folder) {
  const int64_t b = add_folder(root_ / "b");
  // The data folder lies inside this one, so its thumbnails are under a watched root and only the
  // exclusion keeps them quiet.
  add_folder(root_ / "a");
  start();
  // Thumbnails written first, then a change elsewhere: events of one instance arrive in order,
  // so once b's change is seen a data-folder event would have been seen too.
  test::write_file(state_.data_dir / "cache" / "thumbnails" / "t.jpg");
  test::write_file(root_ / "b" / "x.jpg");
  settle_until(b);
  EXPECT_THAT(rescans_, Each(b));
}

TEST_F(StartWatcherTest, stops_watching_removed_folders) {
  const int64_t a = add_folder(root_ / "a");
  const int64_t b = add_folder(root_ / "b");
  start();
  ASSERT_TRUE(state_.db->remove_folder(b).ok());
  start();
  // Written before the change in a, so a watch left on b would have seen it first.
  test::write_file(root_ / "b" / "gone.jpg");
  test::write_file(root_ / "a" / "here.jpg");
  settle_until(a);
  EXPECT_THAT(rescans_, Each(a));

  ASSERT_TRUE(state_.db->remove_folder(a).ok());
  start();
  EXPECT_FALSE(running());
}

TEST_F(StartWatcherTest, keeps_no_set_when_no_folder_can_be_watched) {
  add_folder(root_ / "a");
  start();
  ASSERT_TRUE(running());
  fs::remove_all(root_ / "a");
  // The folder is still in the database but gone from the disk. The set from the first start must
  // be retired, not kept because the new one could not be made.
  start();
  EXPECT_FALSE(running());
}

// --- what a rescan does ---------------------------------------------------------------------

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    // The name arrives as a view, so it is copied into a string that outlives the call.
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(StartWatcherTest, rescan_queues_changed_files_and_reports_scan_complete) {
  const fs::path dir = root_ / "b";
  const int64_t id = add_folder(dir);
  test::write_file(dir / "one.jpg");
  test::write_file(dir / "two.png");
  // A recognisable number, to show that each job carries the value of this shared counter.
  state_.queue_generation->store(7);
  auto sink = std::make_shared<RecordingSink>();
  auto [sender, receiver] = make_ai_channel(10);
  state_.ai_tx = sender;
  RescanFolder rescan = library_rescan(library_services(state_, sink, nullptr));

  rescan({id, dir.string(), dir.string()});
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].first, "scan-complete");
  EXPECT_EQ(sink->events[0].second, Json::array());
  std::vector<std::string> queued;
  // Empties the channel, so the check after the second rescan sees only what that rescan queued.
  while (auto job = receiver.try_receive()) {
    EXPECT_EQ(job->generation, 7u);
    EXPECT_FALSE(job->tagging);
    EXPECT_FALSE(job->tags.has_value());
    queued.push_back(job->path);
  }
  EXPECT_THAT(queued, UnorderedElementsAre((dir / "one.jpg").string(), (dir / "two.png").string()));
  EXPECT_TRUE(log_has("watcher: enqueued 2 changed files for AI"));

  // Nothing changed: still reported, nothing queued.
  rescan({id, dir.string(), dir.string()});
  EXPECT_EQ(sink->events.size(), 2u);
  EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST_F(StartWatcherTest, rescan_of_an_unplugged_drive_keeps_its_photos_and_edits) {
  const fs::path drive = root_ / "drive";
  const int64_t id = add_folder(drive);
  fs::create_directories(drive / "trip");
  test::write_file(drive / "one.jpg");
  test::write_file(drive / "trip" / "two.jpg");
  auto sink = std::make_shared<RecordingSink>();
  auto [sender, receiver] = make_ai_channel(10);
  state_.ai_tx = sender;
  RescanFolder rescan = library_rescan(library_services(state_, sink, nullptr));
  rescan({id, drive.string(), drive.string()});
  const fs::path file = root_ / "db.sqlite";
  // The first rescan has to come before this, since it puts the photos into the database. The
  // edits are what would be lost if the photos were removed and added again.
  test::edit_every_photo(file);
  const std::string before = test::photos_with_edits(file);
  // Guards the comparisons below: with no stored photos, two empty texts would be equal too.
  ASSERT_NE(before.find("two.jpg"), std::string::npos);

  const fs::path away = root_ / "unplugged";
  test::move_contents(drive, away);
  // The photos are gone from the folder, but that must not be taken as their deletion.
  rescan({id, drive.string(), drive.string()});
  EXPECT_TRUE(log_has("folder offline, nothing changed: " + drive.string()));
  EXPECT_EQ(test::photos_with_edits(file), before);

  test::move_contents(away, drive);
  rescan({id, drive.string(), drive.string()});
  EXPECT_EQ(test::photos_with_edits(file), before);
  // Three rescans give three events: the one that found the drive offline reports its end as well.
  EXPECT_EQ(sink->events.size(), 3u);
}

TEST_F(StartWatcherTest, rescan_armed_before_a_folder_was_removed_does_nothing) {
  const fs::path dir = root_ / "b";
  const int64_t id = add_folder(dir);
  test::write_file(dir / "one.jpg");
  ASSERT_TRUE(state_.db->remove_folder(id).ok());
  auto sink = std::make_shared<RecordingSink>();
  auto [sender, receiver] = make_ai_channel(10);
  state_.ai_tx = sender;

  // The rescan gets the id and path as they were when it was armed. The file is still on disk, so
  // the rescan has to notice that the folder's row is gone, or it would bring the photo back.
  library_rescan(library_services(state_, sink, nullptr))({id, dir.string(), dir.string()});
  EXPECT_THAT(sink->events, IsEmpty());
  EXPECT_FALSE(receiver.try_receive().has_value());
  auto photos = state_.db->get_photos(std::nullopt);
  ASSERT_TRUE(photos.ok());
  EXPECT_THAT(*photos, IsEmpty());
}

}  // namespace
}  // namespace vorn
