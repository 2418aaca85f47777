/*
 * Checks that callers asking for one key at the same time share a single run and its result, while
 * another key, or the same key after that run has ended, gets a run of its own. A thread is held
 * inside the work by atomic flags, so the test decides when a run is under way, when a second
 * caller has joined it and when it ends.
 */
#include "utils/single_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn {
namespace {

// One make under way that the test lets finish; `result` is what it returns.
struct HeldWork {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<int> runs{0};
  Result<void> result;
  Result<void> operator()() {
    // Counted before `started` is set, so a test that has seen `started` also sees the count.
    ++runs;
    started = true;
    while (!release) std::this_thread::yield();
    return result;
  }
};

// Without this wait the work could end before the second thread arrives; that thread would then
// run its own work and bring the sum of runs to 2.
void wait_for_waiters(const SingleFlight& flight, const std::string& key, std::size_t count) {
  while (flight.waiting(key) < count) std::this_thread::yield();
}

TEST(SingleFlight, a_second_caller_of_one_key_waits_and_shares_the_result) {
  struct Case {
    const char* name;
    Result<void> result;
  };
  const Case cases[] = {{"success", Result<void>()}, {"failure", make_error("JPEG: damaged data")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingleFlight flight;
    HeldWork work;
    work.result = c.result;
    Result<void> first_result;
    // Starts as an error with its own text, so neither case passes unless the second call has
    // really stored the shared result.
    Result<void> second_result = make_error("not run");
    std::atomic<int> second_runs{0};
    std::thread first([&] { first_result = flight.run("k", [&] { return work(); }); });
    while (!work.started) std::this_thread::yield();
    std::thread second([&] {
      second_result = flight.run("k", [&]() -> Result<void> {
        ++second_runs;
        return {};
      });
    });
    wait_for_waiters(flight, "k", 1);
    work.release = true;
    first.join();
    second.join();
    EXPECT_EQ(work.runs + second_runs, 1);  // one make for both
    EXPECT_EQ(first_result.ok(), c.result.ok());
    EXPECT_EQ(second_result.ok(), c.result.ok());
    if (!c.result.ok()) {
      EXPECT_EQ(second_result.error(), "JPEG: damaged data");
    }
  }
}

TEST(SingleFlight, other_keys_and_later_calls_run_their_own_work) {
  SingleFlight flight;
  HeldWork held;
  held.result = Result<void>();
  std::thread first([&] { (void)flight.run("a", [&] { return held(); }); });
  while (!held.started) std::this_thread::yield();
  int runs = 0;
  // Called while "a" is still held: if one key blocked another, this would never return, because
  // the release comes after it.
  EXPECT_TRUE(flight
                  .run("b",
                       [&]() -> Result<void> {
                         ++runs;
                         return {};
                       })
                  .ok());
  held.release = true;
  first.join();
  // The run of "a" has ended by now, so its result must not be reused: `runs` goes from 1 to 2.
  EXPECT_TRUE(flight
                  .run("a",
                       [&]() -> Result<void> {
                         ++runs;
                         return {};
                       })
                  .ok());
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vorn
