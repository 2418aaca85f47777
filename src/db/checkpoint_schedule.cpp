#include "db/checkpoint_schedule.h"

#include <algorithm>
#include <utility>

namespace vorn {

CheckpointSchedule::CheckpointSchedule(Delays delays, std::function<bool()> checkpoint)
    : delays_(delays), checkpoint_(std::move(checkpoint)), thread_([this] { run(); }) {}

CheckpointSchedule::~CheckpointSchedule() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CheckpointSchedule::note_write(bool log_is_long) {
  const Clock::time_point now = Clock::now();
  bool wake = false;
  {
    const MutexLock lock(mutex_);
    last_write_ = now;
    if (!first_unsaved_) {
      first_unsaved_ = now;
      wake = true;
    }
    if (log_is_long && !due_now_) due_now_ = wake = true;
  }
  // A later write only moves the settle time on, which the waiting thread finds when it wakes.
  if (wake) wake_.notify_one();
}

void CheckpointSchedule::run() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    if (!first_unsaved_) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due =
        std::min(last_write_ + delays_.settle, *first_unsaved_ + delays_.longest);
    if (!due_now_ && Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    first_unsaved_.reset();
    due_now_ = false;
    // Unlocked: writes go on being noted while the checkpoint runs, for the next one.
    lock.unlock();
    const bool complete = checkpoint_();
    lock.lock();
    if (!complete && !first_unsaved_) first_unsaved_ = last_write_ = Clock::now();
  }
}

}  // namespace vorn
