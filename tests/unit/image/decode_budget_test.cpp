#include "image/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "image/decode_share.h"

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
  first = DecodeReservation();
  second.join();
  EXPECT_TRUE(admitted);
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
    // A 1 MB file warrants 192 MB: the 36 MB decode draws nothing from the floor.
    auto share = fitted.reserve(36'000'000, photo, 3, 1'000'000);
    ASSERT_TRUE(share.ok()) << share.error();
    EXPECT_EQ(share->bytes(), 36'000'000 + fitted.follow_up_bytes(photo, 3));
    EXPECT_EQ(budget.usage().floor_held, 0u);
  }
  {
    // A 10 KB file warrants 1.9 MB: the rest comes from the floor.
    auto share = whole.reserve(36'000'000, photo, 3, 10'000);
    ASSERT_TRUE(share.ok()) << share.error();
    EXPECT_EQ(budget.usage().floor_held, 36'000'000u - 10'000 * kDecodeBytesPerFileByte);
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
}

}  // namespace
}  // namespace vorn
