// When the library's -wal is copied into the library file: on a thread of its own, a short
// time after writes have settled, so that no command that writes waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "utils/mutex.h"

namespace vorn {

class CheckpointSchedule {
 public:
  struct Delays {
    // The pause after the last write that counts as settled.
    std::chrono::milliseconds settle{500};
    // The longest a write waits for its checkpoint while writes go on without such a pause
    // (the AI queue and a scan write for hours).
    std::chrono::milliseconds longest{2000};
  };

  // `checkpoint` runs on the schedule's thread, once per settled run of writes; it answers
  // whether everything written so far reached the library file. When it did not (a reader
  // still needed the older pages), it is asked again `settle` later.
  CheckpointSchedule(Delays delays, std::function<bool()> checkpoint);
  // Stops the thread; a checkpoint that runs is finished first, a pending one is dropped.
  ~CheckpointSchedule();
  CheckpointSchedule(const CheckpointSchedule&) = delete;
  CheckpointSchedule& operator=(const CheckpointSchedule&) = delete;

  // A write was acknowledged; `log_is_long` makes the checkpoint due at once, which keeps each
  // one short. Cheap: a lock and a wake-up, never a wait for a checkpoint.
  void note_write(bool log_is_long = false) EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;
  void run() EXCLUDES(mutex_);

  const Delays delays_;
  const std::function<bool()> checkpoint_;
  Mutex mutex_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The first and last write that no checkpoint has copied yet; empty when there is none.
  std::optional<Clock::time_point> first_unsaved_ GUARDED_BY(mutex_);
  Clock::time_point last_write_ GUARDED_BY(mutex_);
  bool due_now_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vorn
