// Test doubles for the folder watcher: a scheduler driven by a fake clock, and a bounded real
// wait for what the inotify reader thread delivers.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_fixtures.h"
#include "watcher/folder_watcher.h"

namespace vorn::test {

// Posted tasks wait until run_posted(); timers fire only when advance() moves the clock past
// them, so a test never waits real seconds for the debounce. Posts may come from any thread.
class FakeScheduler : public WatchScheduler {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    changed_.notify_all();
  }

  std::unique_ptr<Timer> run_after(std::chrono::milliseconds delay,
                                   std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>(Entry{now_ + delay, std::move(task)});
    timers_.push_back(entry);
    return std::make_unique<FakeTimer>(entry);
  }

  void run_posted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }

  // Drops every task not run yet. A queued task may hold its dispatcher, which holds this
  // scheduler; a test calls this once its watchers are gone so that the cycle is broken.
  void drop_pending() {
    std::lock_guard lock(mutex_);
    posted_.clear();
    timers_.clear();
  }

  // Real waiting, bounded: true once a task has been posted.
  bool wait_for_post(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return !posted_.empty(); });
  }

  // Moves the clock and runs every timer that comes due, earliest first.
  void advance(std::chrono::milliseconds step) {
    std::vector<std::shared_ptr<Entry>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += step;
      for (auto it = timers_.begin(); it != timers_.end();) {
        if ((*it)->due <= now_) {
          due.push_back(*it);
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
      return a->due < b->due;
    });
    for (const auto& entry : due) {
      if (!entry->cancelled) entry->task();
    }
  }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::function<void()> task;
    bool cancelled = false;
  };
  class FakeTimer : public Timer {
   public:
    explicit FakeTimer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    void cancel() override { entry_->cancelled = true; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::shared_ptr<Entry>> timers_;
  std::chrono::milliseconds now_{0};
};

}  // namespace vorn::test
