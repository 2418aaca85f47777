/*
 * Runs the inotify watcher on real directories to check which paths it reports, how it takes up
 * directories that appear later and what it leaves out. A reader thread passes paths to handlers
 * that add them to a list under a mutex, and the test thread waits on that list for up to 5
 * seconds. To show that something is not reported, a test makes the unwanted change first, waits
 * for a later one and then searches the list.
 */
#include "watcher/inotify_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "test_library.h"
#include "watch_test_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Collects what the reader thread reports and waits, bounded, for a given path.
class Reported {
 public:
  // The handlers keep a pointer to this object, so it must outlive the watcher that calls them.
  // Overflows are ignored here.
  InotifyWatcher::Handlers handlers() {
    return {.on_path =
                [this](std::string path) {
                  std::lock_guard lock(mutex_);
                  paths_.push_back(std::move(path));
                  changed_.notify_all();
                },
            .on_overflow = [] {}};
  }
  // The list is searched before waiting and is never cleared, so a path reported before the call
  // counts as well.
  bool wait_for(const fs::path& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] {
      return std::find(paths_.begin(), paths_.end(), path.string()) != paths_.end();
    });
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  // Searches a copy, taken by `paths()`, which locks the mutex itself; calling this with the mutex
  // held would deadlock.
  bool any_contains(const std::string& part) {
    const auto all = paths();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& p) { return p.find(part) != std::string::npos; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
};

class InotifyWatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    watcher_.reset();  // stop the reader before its handlers' target goes
    fs::remove_all(root_);
  }
  // The excluded folder is fixed when the watcher is made, before any root is watched.
  void start(std::optional<fs::path> excluded = std::nullopt) {
    auto made = InotifyWatcher::create(reported_.handlers(), std::move(excluded));
    ASSERT_TRUE(made.ok()) << made.error();
    watcher_ = std::move(made).value();
    ASSERT_TRUE(watcher_->watch(root_.string()).ok());
  }

  fs::path root_ = test::unique_temp_dir("inotify");
  Reported reported_;
  std::unique_ptr<InotifyWatcher> watcher_;
};

TEST_F(InotifyWatcherTest, reports_files_and_watches_new_directories_with_their_content) {
  start();
  test::write_file(root_ / "a.jpg");
  EXPECT_TRUE(reported_.wait_for(root_ / "a.jpg"));

  // Moved in with content already inside: the nested directory is watched by the time the
  // top one is reported. (Made in place, a nested directory can appear after the walk below
  // its parent and before its own creation event is read; the folder's rescan covers that.)
  const fs::path staged = test::unique_temp_dir("inotify-staged");
  fs::create_directories(staged / "new" / "deeper");
  // The rename brings in the whole tree in one step. It works only within one file system, so the
  // staged folder comes from the same helper as the root.
  fs::rename(staged / "new", root_ / "new");
  fs::remove_all(staged);
  ASSERT_TRUE(reported_.wait_for(root_ / "new"));
  test::write_file(root_ / "new" / "deeper" / "z.jpg");
  EXPECT_TRUE(reported_.wait_for(root_ / "new" / "deeper" / "z.jpg"));

  // A move inside the watched tree has to be reported under its new name.
  fs::rename(root_ / "a.jpg", root_ / "new" / "b.jpg");
  EXPECT_TRUE(reported_.wait_for(root_ / "new" / "b.jpg"));
}

TEST_F(InotifyWatcherTest, does_not_follow_links_into_watches) {
  const fs::path outside = test::unique_temp_dir("inotify-outside");
  fs::create_directories(root_ / "sub");
  // This link leads back to the root, so a walk that followed it would meet the same folders again
  // below "loop".
  fs::create_directory_symlink(root_, root_ / "sub" / "loop");
  fs::create_directory_symlink(outside, root_ / "out");
  start();
  // Written before "x.jpg", so by the time that one is reported, a watch through the link "out"
  // would have reported this one.
  test::write_file(outside / "y.jpg");
  test::write_file(root_ / "x.jpg");
  ASSERT_TRUE(reported_.wait_for(root_ / "x.jpg"));
  EXPECT_FALSE(reported_.any_contains("loop"));
  EXPECT_FALSE(reported_.any_contains("y.jpg"));
  fs::remove_all(outside);
}

TEST_F(InotifyWatcherTest, never_reports_inside_the_excluded_folder) {
  // In the second round the data folder does not exist when the watch begins, so the exclusion
  // must also hold for a directory that appears later.
  for (const bool exists_at_start : {true, false}) {
    SCOPED_TRACE(exists_at_start ? "made before the start" : "made after the start");
    const fs::path top = root_ / (exists_at_start ? "before" : "after");
    const fs::path data = top / "data";
    fs::create_directories(exists_at_start ? data : top);
    Reported reported;
    auto watcher = InotifyWatcher::create(reported.handlers(), data);
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE((*watcher)->watch(top.string()).ok());

    fs::create_directories(data / "cache" / "thumbnails");
    test::write_file(data / "cache" / "thumbnails" / "t.jpg");
    test::write_file(top / "sentinel.jpg");  // events arrive in order: the data ones first
    ASSERT_TRUE(reported.wait_for(top / "sentinel.jpg"));
    // Stops the reader first, so the list can no longer change while it is searched.
    watcher->reset();
    // The message is built only on failure, when the list holds at least the matching path, so
    // `front()` has an element.
    EXPECT_FALSE(reported.any_contains("data")) << reported.paths().front();
  }
}

TEST_F(InotifyWatcherTest, fails_for_a_path_that_is_neither_file_nor_directory) {
  start();
  auto missing = watcher_->watch((root_ / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr((root_ / "missing").string()));
  // A root inside the excluded folder is skipped, not an error.
  fs::create_directories(root_ / "data" / "lib");
  auto excluded = InotifyWatcher::create(reported_.handlers(), root_ / "data");
  ASSERT_TRUE(excluded.ok());
  EXPECT_TRUE((*excluded)->watch((root_ / "data" / "lib").string()).ok());
}

// ENOSPC is what inotify gives when the user's watches run out, but the system's text for it
// speaks of space on a device. Hence it gets its own words, while other codes, such as EACCES,
// keep the system's text.
TEST(WatchFailureText, names_the_folder_and_for_the_watch_limit_how_to_raise_it) {
  const std::string limit = watch_failure_text("/photos/2024", ENOSPC);
  EXPECT_THAT(limit, ::testing::StartsWith("cannot watch /photos/2024: "));
  EXPECT_THAT(limit, ::testing::HasSubstr("limit of inotify watches is reached"));
  EXPECT_THAT(limit, ::testing::HasSubstr("sysctl fs.inotify.max_user_watches="));
  EXPECT_EQ(watch_failure_text("/photos/2024", EACCES),
            "cannot watch /photos/2024: Permission denied");
}

}  // namespace
}  // namespace vorn
