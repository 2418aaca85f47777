#include "utils/job_lane.h"

#include <deque>
#include <list>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/logging.h"
#include "utils/mutex.h"

namespace vorn {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

struct JobLane::State {
  explicit State(LaneShape lane_shape) : shape(lane_shape) {}

  const LaneShape shape;
  mutable Mutex mutex;
  CondVar work;   // a job was queued, or the lane stops
  CondVar watch;  // a job waits that no thread will take, or the lane stops
  CondVar ended;  // a thread ended
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  // When each running job started, oldest first.
  std::list<Clock::time_point> running GUARDED_BY(mutex);
  std::size_t threads GUARDED_BY(mutex) = 0;  // the watcher not counted
  std::size_t idle GUARDED_BY(mutex) = 0;     // threads waiting for a job, or about to
  bool watching GUARDED_BY(mutex) = false;
  bool stopping GUARDED_BY(mutex) = false;

  bool grows() const { return shape.cap > shape.width; }

  // The running jobs that still count against the width.
  std::size_t fresh(Clock::time_point now) const REQUIRES(mutex) {
    if (!grows()) return running.size();
    std::size_t count = 0;
    for (const Clock::time_point start : running) count += now - start < shape.stall_after;
    return count;
  }

  // When the oldest job that still counts against the width stops counting; nothing if none does.
  std::optional<Clock::time_point> next_stall(Clock::time_point now) const REQUIRES(mutex) {
    for (const Clock::time_point start : running) {
      if (now - start < shape.stall_after) return start + shape.stall_after;
    }
    return std::nullopt;
  }

  // The queued jobs that no idle thread is there to take.
  std::size_t unserved() const REQUIRES(mutex) {
    return jobs.size() > idle ? jobs.size() - idle : 0;
  }

  bool may_grow() const REQUIRES(mutex) { return unserved() > 0 && threads < shape.cap; }

  // Starts a thread for each unserved job while the threads making progress are fewer than the
  // width and the cap allows another.
  void start_threads(const std::shared_ptr<State>& self, Clock::time_point now) REQUIRES(mutex) {
    while (may_grow() && fresh(now) + idle < shape.width) {
      try {
        std::thread([self] { self->serve(); }).detach();
      } catch (const std::system_error& error) {
        // The threads there take the job once they are free.
        log_warn(log_target::kVorn, "cannot start a blocking thread: {}", error.what());
        return;
      }
      ++threads;
      ++idle;
    }
  }

  // One thread's life: takes jobs until the lane stops, or until it is above the width and has
  // had no job for `linger`.
  void serve() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (true) {
      const bool queued = work.wait_for(
          lock, shape.linger, [this]() REQUIRES(mutex) { return stopping || !jobs.empty(); });
      if (stopping || (!queued && threads > shape.width)) break;
      if (!queued) continue;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      --idle;
      const auto started = running.insert(running.end(), Clock::now());
      {
        const Unlocked unlocked(lock);
        job();
        job = nullptr;  // what it holds goes before the thread counts as free
      }
      running.erase(started);
      ++idle;
    }
    --idle;
    --threads;
    ended.notify_all();
  }

  // The watcher of a lane that grows: starts threads as running jobs stall while others wait.
  void oversee(const std::shared_ptr<State>& self) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (!stopping) {
      const Clock::time_point now = Clock::now();
      start_threads(self, now);
      if (!may_grow()) {
        watch.wait(lock);
        continue;
      }
      // Waiting jobs and no thread for them: look again when the next running job stalls, or
      // after one stall period when none is running yet (idle threads about to take jobs).
      watch.wait_until(lock, next_stall(now).value_or(now + shape.stall_after));
    }
    watching = false;
    ended.notify_all();
  }
};

JobLane::JobLane(LaneShape shape) : state_(std::make_shared<State>(shape)) {
  if (!state_->grows()) return;
  const MutexLock lock(state_->mutex);
  std::thread([state = state_] { state->oversee(state); }).detach();
  state_->watching = true;
}

JobLane::~JobLane() {
  stop();
  MutexLock lock(state_->mutex);
  state_->ended.wait(
      lock, [this]() REQUIRES(state_->mutex) { return state_->threads == 0 && !state_->watching; });
}

void JobLane::stop() {
  std::deque<std::function<void()>> dropped;
  {
    const MutexLock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
  }
  state_->work.notify_all();
  state_->watch.notify_all();
  // Outside the lock: a dropped job may answer a call as it goes.
  dropped.clear();
}

void JobLane::post(std::function<void()> job) {
  {
    const MutexLock lock(state_->mutex);
    if (!state_->stopping) {
      state_->jobs.push_back(std::move(job));
      state_->start_threads(state_, Clock::now());
      if (state_->may_grow()) state_->watch.notify_one();
    }
  }
  // A job posted to a stopped lane goes here, outside the lock, as a dropped one does.
  job = nullptr;
  state_->work.notify_one();
}

std::size_t JobLane::threads() const {
  const MutexLock lock(state_->mutex);
  return state_->threads;
}

}  // namespace vorn
