#include "utils/job_lane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Far above any wait here that a correct lane ends; a lane that never lets a job start runs into
// it.
constexpr auto kBound = 20s;

// Jobs that say when they start and end only when the test lets them.
class Jobs {
 public:
  // A job that notes its start, then waits until released.
  std::function<void()> held(int id) {
    return [this, id] {
      std::unique_lock lock(mutex_);
      started_.push_back(id);
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_.contains(id) || release_all_; });
      ended_.push_back(id);
      changed_.notify_all();
    };
  }
  void release(int id) {
    const std::lock_guard lock(mutex_);
    released_.insert(id);
    changed_.notify_all();
  }
  void release_all() {
    const std::lock_guard lock(mutex_);
    release_all_ = true;
    changed_.notify_all();
  }
  bool wait_started(int id) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return contains(started_, id); });
  }
  bool wait_ended(int id) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return contains(ended_, id); });
  }
  std::vector<int> started() {
    const std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  static bool contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;
  std::vector<int> ended_;
  std::set<int> released_;
  bool release_all_ = false;
};

// Waits until `done` holds, or the bound passes; whether it held.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(JobLane, runs_no_more_jobs_at_once_than_its_width_while_they_make_progress) {
  struct Case {
    const char* name;
    LaneShape shape;
  };
  // A lane that grows, but whose jobs never run long enough to stall.
  const Case cases[] = {
      {"fixed", {.width = 2, .cap = 2}},
      {"growing", {.width = 2, .cap = 8, .stall_after = std::chrono::hours(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jobs jobs;
    std::optional<JobLane> lane(std::in_place, c.shape);
    for (int id = 0; id < 4; ++id) lane->post(jobs.held(id));
    ASSERT_TRUE(jobs.wait_started(0));
    ASSERT_TRUE(jobs.wait_started(1));
    EXPECT_EQ(lane->threads(), 2u);
    EXPECT_EQ(jobs.started().size(), 2u);
    // Each job that ends lets the next one in, in the order they came.
    jobs.release(0);
    ASSERT_TRUE(jobs.wait_started(2));
    jobs.release(1);
    ASSERT_TRUE(jobs.wait_started(3));
    // The first two ran side by side, so either may have noted its start first.
    std::vector<int> order = jobs.started();
    std::sort(order.begin(), order.begin() + 2);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(lane->threads(), 2u);
    jobs.release_all();
    lane.reset();  // waits for the running jobs
    EXPECT_TRUE(jobs.wait_ended(3));
  }
}

TEST(JobLane, a_growing_lane_runs_the_jobs_behind_stalled_ones_up_to_its_cap) {
  Jobs jobs;
  Jobs more;  // before the lane, which waits for their last steps as it goes
  JobLane lane({.width = 2, .cap = 5, .stall_after = 20ms, .linger = 20ms});
  // Two jobs stuck for good fill the width; the three behind them still start.
  for (int id = 0; id < 5; ++id) lane.post(jobs.held(id));
  for (int id = 0; id < 5; ++id) ASSERT_TRUE(jobs.wait_started(id)) << id;
  EXPECT_EQ(lane.threads(), 5u);
  // At the cap, a sixth waits for a thread to come free, however long the others take.
  lane.post(jobs.held(5));
  EXPECT_EQ(lane.threads(), 5u);
  jobs.release(2);
  ASSERT_TRUE(jobs.wait_started(5));
  EXPECT_LE(lane.threads(), 5u);
  // The threads above the width end once the work is done and they have lingered.
  jobs.release_all();
  EXPECT_TRUE(eventually([&] { return lane.threads() == 2; })) << lane.threads();
  // A lane back at its width grows again for new stuck jobs.
  for (int id = 0; id < 3; ++id) lane.post(more.held(id));
  for (int id = 0; id < 3; ++id) ASSERT_TRUE(more.wait_started(id)) << id;
  more.release_all();
}

TEST(JobLane, stopping_drops_the_jobs_not_started_and_waits_for_the_running_ones) {
  Jobs jobs;
  auto dropped = std::make_shared<std::atomic<int>>(0);
  // A job that counts its own destruction without having run, as a Reply left unanswered does.
  struct Guard {
    std::shared_ptr<std::atomic<int>> count;
    bool ran = false;
    ~Guard() {
      if (!ran) ++*count;
    }
  };
  auto counted = [&] {
    auto guard = std::make_shared<Guard>();
    guard->count = dropped;
    return [guard] { guard->ran = true; };
  };
  std::atomic<bool> ended{false};
  {
    JobLane lane({.width = 1, .cap = 1});
    lane.post([&] {
      jobs.held(0)();
      ended = true;
    });
    ASSERT_TRUE(jobs.wait_started(0));
    for (int i = 0; i < 3; ++i) lane.post(counted());
    lane.stop();
    EXPECT_EQ(dropped->load(), 3);
    lane.post(counted());
    EXPECT_EQ(dropped->load(), 4);  // a job posted after the stop goes at once too
    jobs.release(0);
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace vorn
