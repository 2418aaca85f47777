// The memory budget that every decode draws on: each decode reserves what it will hold (its
// pixel buffers and its library's image-sized buffers) before allocating any of it, and a
// decode that would pass the budget waits until enough is released. So concurrent decodes
// (thumbnails, prewarm, duplicates, exposure, embeddings) never hold more than the budget
// together, however many threads run them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/mutex.h"

namespace vorn {

// About 1 GiB: room for several 45 MP photos decoded at once at full size.
inline constexpr uint64_t kDecodeBudgetBytes = uint64_t{1} << 30;

class DecodeBudget;

// What one decode holds of a budget; released when destroyed. Move-only; an empty one holds
// nothing.
class DecodeReservation {
 public:
  DecodeReservation() = default;
  DecodeReservation(DecodeReservation&& other) noexcept;
  DecodeReservation& operator=(DecodeReservation&& other) noexcept;
  DecodeReservation(const DecodeReservation&) = delete;
  DecodeReservation& operator=(const DecodeReservation&) = delete;
  ~DecodeReservation();

  uint64_t bytes() const { return bytes_; }

 private:
  friend class DecodeBudget;
  DecodeReservation(DecodeBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  void release();

  DecodeBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t capacity) : capacity_(capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Blocks until `bytes` fit beside what is held, then holds them. Requests are served in
  // arrival order, so a large one is not starved by a stream of small ones. A request larger
  // than the whole budget waits until nothing else is held and then runs alone: a valid
  // panorama still decodes, and memory stays bounded by the largest single decode.
  // REQUIRES: the caller holds no other reservation of this budget (it could wait forever).
  DecodeReservation reserve(uint64_t bytes) EXCLUDES(mutex_);

  struct Usage {
    uint64_t held = 0;        // bytes reserved now
    uint64_t peak = 0;        // the most ever reserved at once
    std::size_t waiting = 0;  // reserve calls not yet served
  };
  Usage usage() const EXCLUDES(mutex_);
  uint64_t capacity() const { return capacity_; }

 private:
  friend class DecodeReservation;
  void release(uint64_t bytes) EXCLUDES(mutex_);

  const uint64_t capacity_;
  mutable Mutex mutex_;
  CondVar changed_;
  uint64_t held_ GUARDED_BY(mutex_) = 0;
  uint64_t peak_ GUARDED_BY(mutex_) = 0;
  uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;     // handed to the next reserve call
  uint64_t serving_ticket_ GUARDED_BY(mutex_) = 0;  // the only call that may be admitted
};

// The budget of this process, kDecodeBudgetBytes large.
DecodeBudget& process_decode_budget();

}  // namespace vorn
