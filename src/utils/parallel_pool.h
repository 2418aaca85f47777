// A fixed set of threads, made once, that share the parts of one job with the thread that asks
// for it. For work that must finish while its caller waits (scoring every embedding of a
// search): no thread is started per job, and a part nobody has taken yet goes to whichever
// thread is free, so a core taken by other programs slows the job by its share only.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "utils/mutex.h"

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
  void run(std::size_t parts, const std::function<void(std::size_t)>& part)
      EXCLUDES(run_mutex_, mutex_);

 private:
  void work() EXCLUDES(mutex_);
  // Takes parts of the current job until none is left, letting the lock go around each part.
  void take_parts() REQUIRES(mutex_);

  Mutex run_mutex_;  // one job at a time
  Mutex mutex_;
  CondVar job_posted_;
  CondVar job_done_;
  const std::function<void(std::size_t)>* part_ GUARDED_BY(mutex_) = nullptr;  // null between jobs
  std::size_t parts_ GUARDED_BY(mutex_) = 0;
  std::size_t next_part_ GUARDED_BY(mutex_) = 0;
  std::size_t busy_ GUARDED_BY(mutex_) = 0;  // threads inside part() calls of the current job
  // Counts jobs, so that a worker joins each one at most once.
  std::size_t job_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace vorn
