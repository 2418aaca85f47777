// The threads of one kind of blocking work. A lane runs up to `width` jobs at once; a lane that
// may grow (cap above width) stops counting a job against its width once the job has run for
// `stall_after`, and starts another thread for the jobs waiting behind it, up to `cap` threads
// in all. So a job stuck on a read that never returns (a hung network share) delays the jobs
// behind it by `stall_after` once, never for good, while jobs that only take their time keep
// the lane near its width. Threads above the width end after a while without work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vorn {

struct LaneShape {
  std::size_t width = 1;  // jobs run at once while none of them has stalled
  std::size_t cap = 1;    // threads at most, stalled jobs' included; width: the lane never grows
  std::chrono::milliseconds stall_after{1000};  // unused when the lane never grows
  std::chrono::milliseconds linger{10000};      // idle time after which a thread above width ends
};

class JobLane {
 public:
  // REQUIRES: 1 <= shape.width <= shape.cap.
  explicit JobLane(LaneShape shape);
  // Stops, then waits for the running jobs to end.
  ~JobLane();
  JobLane(const JobLane&) = delete;
  JobLane& operator=(const JobLane&) = delete;

  // Runs `job` on one of the lane's threads, after the jobs posted before it have started.
  void post(std::function<void()> job);
  // Drops the jobs that have not started and every job posted from now on; running ones go on.
  void stop();

  // The lane's threads now, busy or idle.
  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorn
