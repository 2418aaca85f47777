/*
 * Routes work to three sets of threads: tasks to an io_context run by several threads, blocking
 * jobs to the lane of their kind, and commands to a one-thread pool. Threads holds them all, and
 * the destructor takes them down in a fixed order: lanes, async threads, then the command thread.
 */
#include "utils/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace vorn {

LaneShape lane_shape(JobKind kind, std::size_t width) {
  // A width above the cap wins: thumbnails at width 4 get a cap of 64, at width 100 a cap of 100.
  // Where cap equals width there is no room to grow.
  switch (kind) {
    case JobKind::kThumbnails:
      return {.width = width,
              .cap = std::max(width, kThumbnailThreadCap),
              .stall_after = kThumbnailStall};
    case JobKind::kUpdateCheck:
      return {.width = width,
              .cap = std::max(width, kUpdateCheckThreadCap),
              .stall_after = kUpdateCheckStall};
    case JobKind::kScans:
    case JobKind::kAi:
      break;
  }
  return {.width = width, .cap = width};
}

struct Runtime::Threads {
  // In the order of JobKind, by which spawn_blocking finds a kind's lane.
  explicit Threads(std::size_t lane_width)
      : lanes{JobLane(lane_shape(JobKind::kThumbnails, lane_width)),
              JobLane(lane_shape(JobKind::kScans, lane_width)),
              JobLane(lane_shape(JobKind::kAi, lane_width)),
              JobLane(lane_shape(JobKind::kUpdateCheck, lane_width))} {}

  asio::io_context io;
  // Keeps io.run() from returning while no task is queued. Declared after `io`, which it is built
  // from and must not outlive.
  asio::executor_work_guard<asio::io_context::executor_type> io_work = asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  std::array<JobLane, kJobKinds> lanes;
  asio::thread_pool commands{1};
};

Runtime::Runtime(std::size_t async_threads, std::size_t lane_width)
    : threads_(std::make_unique<Threads>(lane_width)) {
  for (std::size_t i = 0; i < async_threads; ++i) {
    threads_->io_threads.emplace_back([this] { threads_->io.run(); });
  }
}

Runtime::~Runtime() {
  // Every lane first, so no job a stopping task or job posts lands on a lane already gone.
  for (JobLane& lane : threads_->lanes) lane.stop();
  threads_->io_work.reset();
  // Dropping the guard alone would let run() go on until its queue and timers are done; stop()
  // makes it return after the handlers now running, so the joins wait for those only.
  threads_->io.stop();
  for (std::thread& thread : threads_->io_threads) thread.join();
  // Stopping before joining abandons queued commands; join() alone would run them all first.
  threads_->commands.stop();
  threads_->commands.join();
  // The lanes wait for their running jobs as they go.
  threads_.reset();
}

asio::io_context& Runtime::io() { return threads_->io; }

void Runtime::spawn(std::function<void()> task) { asio::post(threads_->io, std::move(task)); }

void Runtime::spawn_blocking(JobKind kind, std::function<void()> job) {
  // The kind's numeric value is the index, so JobKind and the initializer of `lanes` must change
  // together.
  threads_->lanes[static_cast<std::size_t>(kind)].post(std::move(job));
}

void Runtime::run_command(std::function<void()> command) {
  asio::post(threads_->commands, std::move(command));
}

}  // namespace vorn
