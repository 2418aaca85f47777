#include "db/checkpoint_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorn {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Counts the checkpoints the schedule asks for; the first `incomplete` answer "not all".
class CountedCheckpoints {
 public:
  explicit CountedCheckpoints(int incomplete) : incomplete_(incomplete) {}
  bool operator()() {
    const std::lock_guard lock(mutex_);
    ++runs_;
    changed_.notify_all();
    return runs_ > incomplete_;
  }
  bool wait_for_runs(int runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return runs_ >= runs; });
  }
  int runs() {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  const int incomplete_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
};

// Each case makes the checkpoint come by one road only: the other delay is an hour.
struct ScheduleCase {
  const char* name;
  CheckpointSchedule::Delays delays;
  bool writes_go_on;  // a write every millisecond until the checkpoint came
  int incomplete;     // answers of "not all in the library file yet"
  int expected_runs;
};

class CheckpointScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(CheckpointScheduleTest, checkpoints_by_the_road_the_delays_leave) {
  const ScheduleCase& c = GetParam();
  CountedCheckpoints checkpoints(c.incomplete);
  CheckpointSchedule schedule(c.delays, [&] { return checkpoints(); });
  schedule.note_write();
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (c.writes_go_on && !done) {
      schedule.note_write();
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  EXPECT_TRUE(checkpoints.wait_for_runs(c.expected_runs)) << checkpoints.runs() << " runs";
  done = true;
  writer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CheckpointScheduleTest,
    testing::Values(
        // One write, then quiet: the settle delay brings the checkpoint.
        ScheduleCase{"settled", {milliseconds(20), hours(1)}, false, 0, 1},
        // Writes that never pause for the settle delay still get theirs within the longest.
        ScheduleCase{"never_settling", {hours(1), milliseconds(20)}, true, 0, 1},
        // A checkpoint that could not copy everything is asked for again with no new write.
        ScheduleCase{"incomplete_retried", {milliseconds(20), hours(1)}, false, 2, 3}),
    [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

TEST(CheckpointSchedule, stops_without_a_checkpoint_while_none_is_due) {
  CountedCheckpoints checkpoints(0);
  {
    CheckpointSchedule schedule({hours(1), hours(1)}, [&] { return checkpoints(); });
    schedule.note_write();
  }
  EXPECT_EQ(checkpoints.runs(), 0);
}

}  // namespace
}  // namespace vorn
