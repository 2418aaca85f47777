// The program's threads outside the window's own: the async runtime (a few threads running
// tasks and timers), the blocking lanes for heavy jobs, one lane per kind of work so that no
// kind waits for another, and the one serial command thread on which every synchronous command
// runs in arrival order, so a long scan or export never freezes the window.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "utils/job_lane.h"

namespace asio {
class io_context;
}

namespace vorn {

// The kinds of blocking work, each with a lane of its own: a thumbnail stuck on a hung share,
// an update check waiting on a silent server or a scan of a large folder holds threads of its
// own lane only.
enum class JobKind {
  kThumbnails,   // thumbnails, the duplicate finder, clearing the cache: reads of photo files
  kScans,        // folder scans and the watcher's rescans
  kAi,           // searches and custom tags: the engine lock, inference, the tag cache
  kUpdateCheck,  // the update check: hashing the executable, then waiting on the network
};
inline constexpr std::size_t kJobKinds = 4;

// The lanes' widths by default: the interface keeps four thumbnails in flight.
inline constexpr std::size_t kLaneWidth = 4;
// The most threads the lanes that grow ever hold: far above what a folder of photos on a
// share that hangs, or a burst of update checks, needs, and a bound on what a local client
// can make the program start.
inline constexpr std::size_t kThumbnailThreadCap = 64;
inline constexpr std::size_t kUpdateCheckThreadCap = 32;
// How long a job runs before its lane no longer waits for it: far above what a thumbnail of a
// local photo takes, and what hashing the executable takes before a check waits on the
// network.
inline constexpr std::chrono::milliseconds kThumbnailStall{1000};
inline constexpr std::chrono::milliseconds kUpdateCheckStall{500};

// The shape of each kind's lane in a runtime whose lanes are `width` wide. Thumbnails and
// update checks grow past a stalled job; scans and AI jobs are bounded by what they hold
// (the disk being walked, the engine lock) and never grow.
LaneShape lane_shape(JobKind kind, std::size_t width);

class Runtime {
 public:
  Runtime(std::size_t async_threads = 4, std::size_t lane_width = kLaneWidth);
  // Stops every thread and drops work that has not started; used by tests and tools. The
  // program itself never destroys its runtime: the process ends with the window.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the async runtime. Tasks must not block for long.
  void spawn(std::function<void()> task);
  // Runs `job` on the lane of its kind of work.
  void spawn_blocking(JobKind kind, std::function<void()> job);
  // Runs `command` on the serial command thread after every command queued before it.
  void run_command(std::function<void()> command);

  // For timers and other asio objects of long-lived tasks.
  asio::io_context& io();

 private:
  // The asio objects behind the threads. Kept out of this header, which much of the program
  // includes: asio is the largest header there is to parse.
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace vorn
