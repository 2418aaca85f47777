#include "image/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "image/decode_share.h"

namespace vorn {
namespace {

// Until `count` reserve calls wait on the budget: a wait for state, not for time.
void wait_for_waiting(const DecodeBudget& budget, std::size_t count) {
  while (budget.usage().waiting < count) std::this_thread::yield();
}

// A reserve call on a thread of its own; `admitted` says when it has been served.
class ReserveOnThread {
 public:
  explicit ReserveOnThread(std::function<DecodeReservation()> reserve)
      : thread_([this, reserve = std::move(reserve)] {
          DecodeReservation r = reserve();
          admitted = true;
        }) {}
  void join() { thread_.join(); }

  std::atomic<bool> admitted{false};

 private:
  std::thread thread_;
};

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
  ReserveOnThread second([&] { return budget.reserve(50); });
  wait_for_waiting(budget, 1);
  EXPECT_FALSE(second.admitted);
  EXPECT_EQ(budget.usage().held, 80u);
  first = DecodeReservation();
  second.join();
  EXPECT_TRUE(second.admitted);
  EXPECT_EQ(budget.usage().peak, 80u);  // never both at once
}

TEST(DecodeBudget, requests_are_served_in_order_so_a_large_one_is_not_starved) {
  DecodeBudget budget(100);
  DecodeReservation held = budget.reserve(60);
  std::thread large([&] { DecodeReservation r = budget.reserve(50); });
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

// Small files that claim large pictures draw on the shared floor: two such decodes wait for
// each other however much of the whole is free, while a decode its file's size warrants
// runs beside them.
TEST(DecodeBudget, the_parts_beyond_the_files_share_the_floor) {
  DecodeBudget budget(1000, 100);
  DecodeReservation first = budget.reserve(90, 80);
  std::atomic<bool> admitted{false};
  std::thread second([&] {
    DecodeReservation r = budget.reserve(90, 80);
    admitted = true;
  });
  wait_for_waiting(budget, 1);
  EXPECT_FALSE(admitted);
  EXPECT_EQ(budget.usage().floor_held, 80u);
  first = DecodeReservation();
  second.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(budget.usage().floor_peak, 80u);
  EXPECT_EQ(budget.usage().floor_held, 0u);

  DecodeReservation floor_user = budget.reserve(90, 80);
  DecodeReservation warranted = budget.reserve(500);  // served at once
  EXPECT_EQ(budget.usage().held, 590u);
}

// A decode reserves its file's bytes, reads them and grows to the rest: while it is open no
// later call is served, even one that would fit, so two decodes never both hold a part and
// wait to grow.
TEST(DecodeBudget, an_open_reservation_keeps_the_line_until_it_settles) {
  DecodeBudget budget(100);
  DecodeReservation reading = budget.reserve_open(30);
  ReserveOnThread next([&] { return budget.reserve_open(10); });
  wait_for_waiting(budget, 1);
  reading.grow(60, 0);
  EXPECT_EQ(budget.usage().held, 60u);
  EXPECT_FALSE(next.admitted);
  reading.settle();
  next.join();
  EXPECT_TRUE(next.admitted);
  EXPECT_EQ(budget.usage().peak, 70u);
  // Released while open, it lets the line go too.
  DecodeReservation failed = budget.reserve_open(10);
  std::thread after([&] { DecodeReservation r = budget.reserve(10); });
  wait_for_waiting(budget, 1);
  failed = DecodeReservation();
  after.join();
  EXPECT_EQ(budget.usage().held, 60u);
}

// Growing waits for what the settled ones hold, in the whole and in the floor, and a growth
// past the whole budget waits until the reservation is alone.
TEST(DecodeBudget, a_growth_waits_for_the_settled_ones_to_release) {
  struct Case {
    const char* name;
    uint64_t settled_bytes, settled_floor;
    uint64_t grown_bytes, grown_floor;
  };
  const Case cases[] = {
      {"past the whole", 70, 0, 50, 0},
      {"past the floor", 40, 30, 60, 30},
      {"past the budget", 10, 0, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(100, 50);
    DecodeReservation settled = budget.reserve(c.settled_bytes, c.settled_floor);
    DecodeReservation reading = budget.reserve_open(5);
    std::atomic<bool> grown{false};
    std::thread growing([&] {
      reading.grow(c.grown_bytes, c.grown_floor);
      grown = true;
    });
    wait_for_waiting(budget, 1);
    EXPECT_FALSE(grown);
    settled = DecodeReservation();
    growing.join();
    EXPECT_EQ(reading.bytes(), c.grown_bytes);
    EXPECT_EQ(budget.usage().floor_held, c.grown_floor);
    reading = DecodeReservation();
    EXPECT_EQ(budget.usage().held, 0u);
  }
}

TEST(DecodeShare, reserves_the_callers_copies_and_draws_the_excess_from_the_floor) {
  DecodeBudget budget(kDecodeBudgetBytes, kDecodeMemoryFloor);
  const ImageSize photo{4000, 3000};
  const DecodeShare whole{&budget, 0, std::nullopt, CoverFit::kFitInside};
  const DecodeShare fitted{&budget, 0, ImageSize{360, 360}, CoverFit::kFitInside};
  EXPECT_EQ(whole.follow_up_bytes(photo, 3), 0u);
  // At least the reduced image and the resize's float intermediate (270 rows of 4000 floats
  // per channel).
  EXPECT_GE(fitted.follow_up_bytes(photo, 3), 360u * 270 * 3 + 4000u * 270 * 3 * 4);
  {
    // A 2 MB file holds 64 MB of its own: the 36 MB decode draws nothing from the floor.
    auto share = fitted.reserve(36'000'000, photo, 3, 2'000'000);
    ASSERT_TRUE(share.ok()) << share.error();
    EXPECT_EQ(share->bytes(), 36'000'000 + fitted.follow_up_bytes(photo, 3));
    EXPECT_EQ(budget.usage().floor_held, 0u);
  }
  {
    // A 1 MB file warrants 192 MB but holds 32 MB of its own: the rest comes from the floor.
    auto share = whole.reserve(36'000'000, photo, 3, 1'000'000);
    ASSERT_TRUE(share.ok()) << share.error();
    EXPECT_EQ(budget.usage().floor_held, 36'000'000u - 1'000'000 * kOwnDecodeBytesPerFileByte);
  }
  // The copies count against the file's limit too: 200 MB is within a small file's floor,
  // with a thumbnail's reduction of it not.
  const ImageSize flat{7071, 7071};
  EXPECT_TRUE(whole.reserve(200'000'000, flat, 4, 8'000).ok());
  auto refused = fitted.reserve(200'000'000, flat, 4, 8'000);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("too much for a file of 8000 bytes"), std::string::npos)
      << refused.error();
  // A sparse file counts by its bytes on disk.
  const DecodeShare sparse{&budget, 4'096, std::nullopt, CoverFit::kFitInside};
  EXPECT_FALSE(sparse.reserve(300'000'000, flat, 4, 1'500'000'000).ok());
  EXPECT_TRUE(whole.reserve(300'000'000, flat, 4, 1'500'000'000).ok());
  EXPECT_EQ(budget.usage().held, 0u);
  {
    // The reservation that held the file while it was read becomes the decode's: one, not two.
    DecodeReservation reading = whole.open_reading(2'000'000);
    DecodeShare decoding = whole;
    decoding.opened = &reading;
    auto share = decoding.reserve(36'000'000, photo, 3, 2'000'000);
    ASSERT_TRUE(share.ok()) << share.error();
    EXPECT_FALSE(share->open());
    EXPECT_EQ(budget.usage().held, 36'000'000u);
  }
  EXPECT_EQ(budget.usage().held, 0u);
}

}  // namespace
}  // namespace vorn
