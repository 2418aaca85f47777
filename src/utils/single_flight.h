// One piece of work in the making per key: callers that ask for a key whose work is under way
// wait for it and share its result instead of doing it again.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "utils/mutex.h"
#include "utils/result.h"

namespace vorn {

class SingleFlight {
 public:
  // Runs `work` unless a call for `key` is running, in which case it waits for that call and
  // returns its result (a failure included). Later calls, after it ended, run `work` again.
  // REQUIRES: `work` does not itself call run for the same key.
  Result<void> run(const std::string& key, const std::function<Result<void>()>& work)
      EXCLUDES(mutex_);

  // Callers now waiting for a running call of `key`.
  std::size_t waiting(const std::string& key) const EXCLUDES(mutex_);

 private:
  // Its fields are guarded by mutex_ too.
  struct Flight {
    bool done = false;
    Result<void> result;
    std::size_t waiting = 0;
  };
  mutable Mutex mutex_;
  CondVar landed_;
  std::map<std::string, std::shared_ptr<Flight>> flights_ GUARDED_BY(mutex_);
};

}  // namespace vorn
