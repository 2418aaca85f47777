// The pool that scores searches: every part of a job exactly once, parts side by side on its
// threads, and jobs from several callers kept apart.
#include "utils/parallel_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {
namespace {

TEST(ParallelPool, runs_every_part_exactly_once) {
  struct Case {
    std::size_t threads;
    std::size_t parts;
  };
  for (const Case& c :
       std::vector<Case>{{0, 3}, {1, 0}, {1, 5}, {4, 1}, {4, 3}, {4, 1000}, {8, 64}}) {
    ParallelPool pool(c.threads);
    for (int job = 0; job < 3; ++job) {
      std::vector<std::atomic<int>> runs(c.parts);
      pool.run(c.parts, [&](std::size_t part) { runs[part].fetch_add(1); });
      for (std::size_t part = 0; part < c.parts; ++part) {
        ASSERT_EQ(runs[part].load(), 1)
            << c.threads << " threads, " << c.parts << " parts, part " << part << ", job " << job;
      }
    }
  }
}

TEST(ParallelPool, runs_parts_side_by_side_on_its_threads) {
  constexpr std::size_t kThreads = 4;
  ParallelPool pool(kThreads);
  EXPECT_EQ(pool.threads(), kThreads);
  std::mutex mutex;
  std::condition_variable all_in;
  std::size_t inside = 0;
  std::vector<std::thread::id> ran_on(kThreads);
  // Each part waits until every part has begun: only one thread per part gets them all in.
  pool.run(kThreads, [&](std::size_t part) {
    std::unique_lock lock(mutex);
    ran_on[part] = std::this_thread::get_id();
    if (++inside == kThreads) all_in.notify_all();
    // A failure limit only.
    all_in.wait_for(lock, std::chrono::minutes(1), [&] { return inside == kThreads; });
  });
  EXPECT_EQ(inside, kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    for (std::size_t j = i + 1; j < kThreads; ++j) EXPECT_NE(ran_on[i], ran_on[j]);
  }
}

TEST(ParallelPool, keeps_the_jobs_of_several_callers_apart) {
  ParallelPool pool(3);
  constexpr int kCallers = 4;
  constexpr int kJobs = 50;
  constexpr std::size_t kParts = 37;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&] {
      for (int job = 0; job < kJobs; ++job) {
        std::vector<std::atomic<int>> runs(kParts);
        pool.run(kParts, [&](std::size_t part) { runs[part].fetch_add(1); });
        for (const auto& count : runs) {
          if (count.load() != 1) wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vorn
