// A fixed set of threads, made once, that share the parts of one job with the thread that asks
// for it. For work that must finish while its caller waits (scoring every embedding of a
// search): no thread is started per job, and a part nobody has taken yet goes to whichever
// thread is free, so a core taken by other programs slows the job by its share only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

// The number of cores this process may run on (its CPU affinity mask), at least 1.
std::size_t usable_cores();

class ParallelPool {
 public:
  // `threads` in all, the calling thread of run() counted: starts threads - 1 workers (none
  // for 0 or 1).
  explicit ParallelPool(std::size_t threads);
  // Stops and joins the workers.
  ~ParallelPool();
  ParallelPool(const ParallelPool&) = delete;
  ParallelPool& operator=(const ParallelPool&) = delete;

  std::size_t threads() const { return workers_.size() + 1; }

  // Calls part(i) exactly once for every i in [0, parts), on the caller and the workers, and
  // returns when every call has returned. Jobs asked for by several threads at once run one
  // after another.
  // REQUIRES: `part` does not throw.
  void run(std::size_t parts, const std::function<void(std::size_t)>& part);

 private:
  void work();
  // Takes parts of the current job until none is left. Called with `lock` held; returns with
  // it held.
  void take_parts(std::unique_lock<std::mutex>& lock);

  std::mutex run_mutex_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable job_posted_;
  std::condition_variable job_done_;
  const std::function<void(std::size_t)>* part_ = nullptr;  // null between jobs
  std::size_t parts_ = 0;
  std::size_t next_part_ = 0;
  std::size_t busy_ = 0;  // threads inside part() calls of the current job
  std::size_t job_ = 0;   // counts jobs, so that a worker joins each one at most once
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vorn
