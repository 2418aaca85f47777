// The memory budget that every decode draws on: each decode reserves what it will hold (its
// file's bytes, its pixel buffers, its library's image-sized buffers and its caller's copies of
// the image) before allocating any of it. So concurrent decodes (thumbnails, prewarm,
// duplicates, exposure, embeddings) never hold more than the budget together, however many
// threads run them. The figures are decode_limits.h's.
//
// Only a call that holds nothing of the budget waits on it (reserve): a reservation that holds
// something grows only by try_grow, which takes what fits at once or nothing. A decode that needs
// more than it can have at once gives back all it holds and waits afresh for the whole. So no
// holder ever waits on another through the budget: each lets go once its own work ends, and the
// waiters, served in arrival order, are served once enough of them have. Nothing of the budget
// is locked while a file is read.
//
// Beside the whole, a smaller floor: the part of a reservation beyond what its file's data
// makes ordinary (kOwnDecodeBytesPerDataByte) is drawn from it too. Files that expand far
// beyond their data, small ones claiming large pictures and sparse ones among them, therefore
// decode one after the other, not side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/decode_limits.h"
#include "utils/mutex.h"

namespace vorn {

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

  // Holds `bytes`, of them `floor_bytes` from the floor, when that fits beside what the others
  // hold now (or when it is alone, as with reserve), and says so; otherwise changes nothing.
  // Never waits, never shrinks what is held. REQUIRES: not empty.
  bool try_grow(uint64_t bytes, uint64_t floor_bytes);

 private:
  friend class DecodeBudget;
  DecodeReservation(DecodeBudget* budget, uint64_t bytes, uint64_t floor_bytes)
      : budget_(budget), bytes_(bytes), floor_bytes_(floor_bytes) {}
  void release();

  DecodeBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
  uint64_t floor_bytes_ = 0;
};

class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t capacity) : DecodeBudget(capacity, capacity) {}
  DecodeBudget(uint64_t capacity, uint64_t floor_capacity)
      : capacity_(capacity), floor_capacity_(floor_capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Blocks until `bytes` fit beside what is held, then holds them. Requests are served in
  // arrival order, so a large one is not starved by a stream of small ones. A request larger
  // than the whole budget waits until nothing else is held and then runs alone: a valid
  // panorama still decodes, and memory stays bounded by the largest single decode.
  // `floor_bytes`, a part of `bytes`, must also fit beside what the floor holds.
  // REQUIRES: the caller holds no other reservation of this budget (it could wait forever);
  // floor_bytes <= bytes.
  DecodeReservation reserve(uint64_t bytes, uint64_t floor_bytes = 0) EXCLUDES(mutex_);

  struct Usage {
    uint64_t held = 0;        // bytes reserved now
    uint64_t peak = 0;        // the most ever reserved at once
    uint64_t floor_held = 0;  // of `held`, drawn from the floor
    uint64_t floor_peak = 0;
    std::size_t waiting = 0;  // reserve calls not yet served
  };
  Usage usage() const EXCLUDES(mutex_);
  uint64_t capacity() const { return capacity_; }

 private:
  friend class DecodeReservation;
  // Whether `bytes` and `floor_bytes` fit beside what others than the one holding `own` and
  // `own_floor` hold.
  bool fits(uint64_t own, uint64_t own_floor, uint64_t bytes, uint64_t floor_bytes) const
      REQUIRES(mutex_);
  void hold(uint64_t more, uint64_t more_floor) REQUIRES(mutex_);
  bool try_grow(DecodeReservation& reservation, uint64_t bytes, uint64_t floor_bytes)
      EXCLUDES(mutex_);
  void release(uint64_t bytes, uint64_t floor_bytes) EXCLUDES(mutex_);

  const uint64_t capacity_;
  const uint64_t floor_capacity_;
  mutable Mutex mutex_;
  CondVar changed_;
  uint64_t held_ GUARDED_BY(mutex_) = 0;
  uint64_t peak_ GUARDED_BY(mutex_) = 0;
  uint64_t floor_held_ GUARDED_BY(mutex_) = 0;
  uint64_t floor_peak_ GUARDED_BY(mutex_) = 0;
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;
  uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;     // handed to the next reserve call
  uint64_t serving_ticket_ GUARDED_BY(mutex_) = 0;  // the only call that may be admitted
};

// The budget of this process, kDecodeBudgetBytes large, with a floor of kDecodeMemoryFloor.
DecodeBudget& process_decode_budget();

}  // namespace vorn
