/*
 * Checks how DecodeBudget shares out a fixed number of bytes between threads. Each reserve call
 * returns a reservation that holds its share until it is destroyed or assigned over, and a call
 * that cannot be served yet blocks. The tests start a second thread, wait until usage() counts it
 * as waiting, look at the held bytes and then release.
 */
#include "utils/image/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn {
namespace {

// Until `count` reserve calls wait on the budget: a wait for state, not for time.
void wait_for_waiting(const DecodeBudget& budget, std::size_t count) {
  while (budget.usage().waiting < count) std::this_thread::yield();
}

TEST(DecodeBudget, holds_what_is_reserved_until_released) {
  DecodeBudget budget(100);
  {
    DecodeReservation a = budget.reserve(30);
    DecodeReservation b = budget.reserve(70);
    EXPECT_EQ(budget.usage().held, 100u);
    DecodeReservation moved = std::move(a);
    EXPECT_EQ(moved.bytes(), 30u);
    EXPECT_EQ(budget.usage().held, 100u);  // a move hands the share over, it frees nothing
  }
  EXPECT_EQ(budget.usage().held, 0u);
  EXPECT_EQ(budget.usage().peak, 100u);
}

TEST(DecodeBudget, a_reservation_over_the_budget_waits_for_a_release) {
  DecodeBudget budget(100);
  DecodeReservation first = budget.reserve(80);
  std::atomic<bool> admitted{false};
  std::thread second([&] {
    DecodeReservation r = budget.reserve(50);
    admitted = true;
  });
  wait_for_waiting(budget, 1);
  EXPECT_FALSE(admitted);
  EXPECT_EQ(budget.usage().held, 80u);
  // Assigning an empty reservation gives the 80 bytes back; until then 80 + 50 = 130 would pass
  // the budget of 100.
  first = DecodeReservation();
  second.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(budget.usage().peak, 80u);  // never both at once
}

TEST(DecodeBudget, requests_are_served_in_order_so_a_large_one_is_not_starved) {
  DecodeBudget budget(100);
  DecodeReservation held = budget.reserve(60);
  std::thread large([&] { DecodeReservation r = budget.reserve(50); });
  // The large request must be in the queue before the small one starts, or their order would be
  // left to the scheduler.
  wait_for_waiting(budget, 1);
  std::thread small([&] { DecodeReservation r = budget.reserve(10); });  // would fit now
  wait_for_waiting(budget, 2);
  EXPECT_EQ(budget.usage().held, 60u);
  held = DecodeReservation();
  large.join();
  small.join();
  EXPECT_EQ(budget.usage().held, 0u);
}

TEST(DecodeBudget, a_request_larger_than_the_budget_runs_alone) {
  DecodeBudget budget(100);
  DecodeReservation small = budget.reserve(10);
  std::atomic<bool> admitted{false};
  // Declared outside the thread so that the 500 bytes stay held after the waiter has ended.
  DecodeReservation large;
  std::thread waiter([&] {
    large = budget.reserve(500);
    admitted = true;
  });
  wait_for_waiting(budget, 1);
  EXPECT_FALSE(admitted);
  small = DecodeReservation();
  waiter.join();
  EXPECT_EQ(budget.usage().held, 500u);
  std::thread next([&] { DecodeReservation r = budget.reserve(1); });
  wait_for_waiting(budget, 1);  // nothing runs beside it
  large = DecodeReservation();
  next.join();
  EXPECT_EQ(budget.usage().peak, 500u);
}

}  // namespace
}  // namespace vorn
