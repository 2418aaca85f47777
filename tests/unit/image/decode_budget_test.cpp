#include "image/decode_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "bounded_wait.h"
#include "image/decode_share.h"

namespace vorn {
namespace {

// Whether `count` reserve calls came to wait on the budget: a wait for state, not for time.
bool wait_for_waiting(const DecodeBudget& budget, std::size_t count) {
  return test::wait_for_state([&] { return budget.usage().waiting >= count; });
}

// A reserve call on a thread of its own; `admitted` says when it has been served.
class ReserveOnThread {
 public:
  explicit ReserveOnThread(std::function<DecodeReservation()> reserve)
      : thread_([this, reserve = std::move(reserve)] {
          DecodeReservation r = reserve();
          admitted = true;
        }) {}
  // Whether it was served; joined then. A call never served fails the test, and the thread
  // left waiting ends the test program rather than hanging it.
  bool served() {
    if (!test::wait_for_state([&] { return admitted.load(); })) return false;
    thread_.join();
    return true;
  }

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
  ASSERT_TRUE(wait_for_waiting(budget, 1));
  EXPECT_FALSE(second.admitted);
  EXPECT_EQ(budget.usage().held, 80u);
  first = DecodeReservation();
  ASSERT_TRUE(second.served());
  EXPECT_EQ(budget.usage().peak, 80u);  // never both at once
}

TEST(DecodeBudget, requests_are_served_in_order_so_a_large_one_is_not_starved) {
  DecodeBudget budget(100);
  DecodeReservation held = budget.reserve(60);
  ReserveOnThread large([&] { return budget.reserve(50); });
  ASSERT_TRUE(wait_for_waiting(budget, 1));
  ReserveOnThread small([&] { return budget.reserve(10); });  // would fit now
  ASSERT_TRUE(wait_for_waiting(budget, 2));
  EXPECT_FALSE(small.admitted);
  EXPECT_EQ(budget.usage().held, 60u);
  held = DecodeReservation();
  ASSERT_TRUE(large.served());
  ASSERT_TRUE(small.served());
  EXPECT_EQ(budget.usage().held, 0u);
}

TEST(DecodeBudget, a_request_larger_than_the_budget_runs_alone) {
  DecodeBudget budget(100);
  DecodeReservation small = budget.reserve(10);
  DecodeReservation large;
  ReserveOnThread waiter([&] {
    large = budget.reserve(500);
    return DecodeReservation();
  });
  ASSERT_TRUE(wait_for_waiting(budget, 1));
  EXPECT_FALSE(waiter.admitted);
  small = DecodeReservation();
  ASSERT_TRUE(waiter.served());
  EXPECT_EQ(budget.usage().held, 500u);
  ReserveOnThread next([&] { return budget.reserve(1); });
  ASSERT_TRUE(wait_for_waiting(budget, 1));  // nothing runs beside it
  large = DecodeReservation();
  ASSERT_TRUE(next.served());
  EXPECT_EQ(budget.usage().peak, 500u);
}

// Small files that claim large pictures draw on the shared floor: two such decodes wait for
// each other however much of the whole is free, while a decode its file's size warrants
// runs beside them.
TEST(DecodeBudget, the_parts_beyond_the_files_share_the_floor) {
  DecodeBudget budget(1000, 100);
  DecodeReservation first = budget.reserve(90, 80);
  ReserveOnThread second([&] { return budget.reserve(90, 80); });
  ASSERT_TRUE(wait_for_waiting(budget, 1));
  EXPECT_FALSE(second.admitted);
  EXPECT_EQ(budget.usage().floor_held, 80u);
  first = DecodeReservation();
  ASSERT_TRUE(second.served());
  EXPECT_EQ(budget.usage().floor_peak, 80u);
  EXPECT_EQ(budget.usage().floor_held, 0u);

  DecodeReservation floor_user = budget.reserve(90, 80);
  DecodeReservation warranted = budget.reserve(500);  // served at once
  EXPECT_EQ(budget.usage().held, 590u);
}

// A holder grows only by what fits at once, in the whole and in the floor, or alone past the
// whole; otherwise it keeps what it holds, and it never waits, not even behind a call that waits
// in line.
TEST(DecodeBudget, a_growth_takes_what_fits_at_once_or_nothing) {
  struct Case {
    const char* name;
    uint64_t other_bytes, other_floor;  // what another holder holds; 0: none
    uint64_t grown_bytes, grown_floor;  // what the holder of 10 asks to hold
    bool grows;
  };
  const Case cases[] = {
      {"within the whole", 50, 0, 50, 0, true},
      {"past the whole", 70, 0, 50, 0, false},
      {"within the floor", 40, 20, 50, 30, true},
      {"past the floor", 40, 30, 50, 30, false},
      {"past the budget, alone", 0, 0, 500, 0, true},
      {"past the budget beside another", 1, 0, 500, 0, false},
      {"no more than it holds", 90, 0, 5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(100, 50);
    DecodeReservation holder = budget.reserve(10);
    DecodeReservation other;
    if (c.other_bytes > 0) other = budget.reserve(c.other_bytes, c.other_floor);
    EXPECT_EQ(holder.try_grow(c.grown_bytes, c.grown_floor), c.grows);
    EXPECT_EQ(holder.bytes(), c.grows ? std::max<uint64_t>(c.grown_bytes, 10) : 10u);
    EXPECT_EQ(budget.usage().held, holder.bytes() + c.other_bytes);
    EXPECT_EQ(budget.usage().floor_held, (c.grows ? c.grown_floor : 0) + c.other_floor);
  }
  // A call waiting in line for what is held does not hold the holder's growth up.
  DecodeBudget budget(100);
  DecodeReservation holder = budget.reserve(40);
  ReserveOnThread waiter([&] { return budget.reserve(70); });
  ASSERT_TRUE(wait_for_waiting(budget, 1));
  EXPECT_TRUE(holder.try_grow(60, 0));
  EXPECT_FALSE(waiter.admitted);
  holder = DecodeReservation();
  ASSERT_TRUE(waiter.served());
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
    EXPECT_EQ(budget.usage().floor_held, 36'000'000u - 1'000'000 * kOwnDecodeBytesPerDataByte);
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
    HeldMemory held{budget.reserve(2'000'000)};
    DecodeShare decoding = whole;
    decoding.held = &held;
    auto share = decoding.reserve(36'000'000, photo, 3, 2'000'000);
    ASSERT_TRUE(share.ok()) << share.error();
    EXPECT_EQ(share->bytes(), 36'000'000u);
    EXPECT_EQ(budget.usage().held, 36'000'000u);
    EXPECT_EQ(held.needed, 0u);
  }
  {
    // One that cannot grow at once keeps what it holds and says what the decode needs.
    DecodeBudget small(40'000'000);
    DecodeReservation other = small.reserve(10'000'000);
    HeldMemory held{small.reserve(2'000'000)};
    DecodeShare decoding{&small, 0, std::nullopt, CoverFit::kFitInside, &held};
    EXPECT_FALSE(decoding.reserve(36'000'000, photo, 3, 1'000'000).ok());
    EXPECT_EQ(held.reservation.bytes(), 2'000'000u);
    EXPECT_EQ(held.needed, 36'000'000u);
    EXPECT_EQ(held.needed_floor, 36'000'000u - 1'000'000 * kOwnDecodeBytesPerDataByte);
    EXPECT_EQ(small.usage().held, 12'000'000u);
  }
  EXPECT_EQ(budget.usage().held, 0u);
}

}  // namespace
}  // namespace vorn
