// A test's wait for a state another thread brings about: bounded, so that a fault which never
// brings it fails the test instead of hanging the suite.
#pragma once

#include <chrono>
#include <thread>

namespace vorn::test {

// Far beyond any run's need; only a fault waits this long.
inline constexpr std::chrono::seconds kStateWaitLimit{60};

// Whether `ready()` came to hold within `limit`; asks again after each yield of the thread.
template <class Ready>
bool wait_for_state(Ready ready, std::chrono::steady_clock::duration limit = kStateWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace vorn::test
