/*
 * The first caller for a key runs the work outside the lock, while others wait on landed_ and copy
 * its result.
 */
#include "utils/single_flight.h"

namespace vorn {

Result<void> SingleFlight::run(const std::string& key, const std::function<Result<void>()>& work) {
  std::shared_ptr<Flight> flight;
  {
    MutexLock lock(mutex_);
    auto found = flights_.find(key);
    if (found != flights_.end()) {
      // This shared reference keeps the flight alive after the runner erases it from the map.
      flight = found->second;
      ++flight->waiting;
      landed_.wait(lock, [&]() REQUIRES(mutex_) { return flight->done; });
      --flight->waiting;
      return flight->result;
    }
    flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
  }
  Result<void> result;
  // The waiters must be woken whatever happens to the work; an exception is their failure.
  try {
    result = work();
  } catch (...) {
    result = make_error("the work failed unexpectedly");
  }
  {
    const MutexLock lock(mutex_);
    flight->result = result;
    flight->done = true;
    flights_.erase(key);
  }
  // All keys share landed_, so everyone is woken and each waiter rechecks its own flight's done.
  landed_.notify_all();
  return result;
}

std::size_t SingleFlight::waiting(const std::string& key) const {
  const MutexLock lock(mutex_);
  auto found = flights_.find(key);
  return found == flights_.end() ? 0 : found->second->waiting;
}

}  // namespace vorn
