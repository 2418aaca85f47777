// One piece of work in the making per key: callers that ask for a key whose work is under way
// wait for it and share its result instead of doing it again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "utils/result.h"

namespace vorn {

class SingleFlight {
 public:
  // Runs `work` unless a call for `key` is running, in which case it waits for that call and
  // returns its result (a failure included). Later calls, after it ended, run `work` again.
  // REQUIRES: `work` does not itself call run for the same key.
  Result<void> run(const std::string& key, const std::function<Result<void>()>& work);

  // Callers now waiting for a running call of `key`.
  std::size_t waiting(const std::string& key) const;

 private:
  struct Flight {
    bool done = false;
    Result<void> result;
    std::size_t waiting = 0;
  };
  mutable std::mutex mutex_;
  std::condition_variable landed_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace vorn
