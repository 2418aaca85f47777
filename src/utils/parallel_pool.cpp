/*
 * Splits a job into numbered parts that the calling thread and the waiting workers claim from one
 * shared counter. run() publishes the job under mutex_, wakes the workers, takes parts itself and
 * returns once busy_ is back to 0. It holds run_mutex_ throughout, so the shared fields describe
 * one job at a time.
 */
#include "utils/parallel_pool.h"

#include <sched.h>

namespace vorn {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

ParallelPool::ParallelPool(std::size_t threads) {
  for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ParallelPool::~ParallelPool() {
  {
    const MutexLock lock(mutex_);
    // Set under the lock, so a worker between testing its predicate and falling asleep cannot miss
    // the wake-up.
    stopping_ = true;
  }
  job_posted_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ParallelPool::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
  if (parts == 0) return;
  const MutexLock one_job(run_mutex_);
  MutexLock lock(mutex_);
  part_ = &part;
  parts_ = parts;
  next_part_ = 0;
  ++job_;
  if (parts > 1) job_posted_.notify_all();
  take_parts();
  // Every part is taken; a worker may still be inside one.
  job_done_.wait(lock, [this]() REQUIRES(mutex_) { return busy_ == 0; });
  // Cleared under the lock: a worker that wakes only now must not call into a finished job.
  part_ = nullptr;
}

void ParallelPool::take_parts() {
  const std::function<void(std::size_t)>& part = *part_;
  // Counted before the lock is first let go: run() then cannot see 0, return and end the life of
  // `part` while this thread is still calling it.
  ++busy_;
  while (next_part_ < parts_) {
    const std::size_t index = next_part_++;
    mutex_.unlock();
    part(index);
    mutex_.lock();
  }
  if (--busy_ == 0) job_done_.notify_all();
}

void ParallelPool::work() {
  MutexLock lock(mutex_);
  std::size_t joined = 0;
  for (;;) {
    job_posted_.wait(lock, [&]() REQUIRES(mutex_) {
      return stopping_ || (part_ != nullptr && job_ != joined);
    });
    if (stopping_) return;
    joined = job_;
    take_parts();
  }
}

}  // namespace vorn
