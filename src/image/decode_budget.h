// The memory budget that every decode draws on: each decode reserves what it will hold (its
// file's bytes, its pixel buffers, its library's image-sized buffers and its caller's copies of
// the image) before allocating any of it, and a decode that would pass the budget waits until
// enough is released. So concurrent decodes (thumbnails, prewarm, duplicates, exposure,
// embeddings) never hold more than the budget together, however many threads run them.
//
// A decode reserves its file's bytes before reading them, and learns the rest only from the
// file's header: its reservation stays open, first in line, until it has grown to the whole
// (reserve_open). Two decodes therefore never both hold a part and wait for more, which could
// wait forever; the price is that files are read one after the other, while the decodes that
// have their whole share run side by side.
//
// Beside the whole, a smaller floor: the part of a reservation beyond what its file's size
// makes ordinary (kOwnDecodeBytesPerFileByte) is drawn from it too. Files that expand far
// beyond their size, small ones claiming large pictures and sparse ones among them, therefore
// decode one after the other, not side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/mutex.h"

namespace vorn {

// About 1 GiB: room for several 45 MP photos decoded at once at full size.
inline constexpr uint64_t kDecodeBudgetBytes = uint64_t{1} << 30;
// What one decode may hold for a file of a given size: this many bytes per byte of the file,
// and at least the floor. Every format's best case (a flat picture) reaches far more pixels
// per byte than any photo, so this, not the formats' own bounds, is what keeps a small file
// from costing gigabytes: a file of up to 1 MiB holds at most 192 MiB, a 10 MiB one 1.9 GiB.
inline constexpr uint64_t kDecodeBytesPerFileByte = 192;
inline constexpr uint64_t kDecodeMemoryFloor = uint64_t{192} << 20;
// What one decode holds beside the others for each byte of its file: a photo's decode, its
// caller's copies included, stays within it (a JPEG or WebP of low quality comes nearest, at
// about 30), a flat picture or a sparse file's zeros go far beyond. The part beyond is drawn
// from the floor, kDecodeMemoryFloor for all decodes together (see above).
inline constexpr uint64_t kOwnDecodeBytesPerFileByte = 32;

class DecodeBudget;

// What one decode holds of a budget; released when destroyed. Move-only; an empty one holds
// nothing. An open one (DecodeBudget::reserve_open) keeps the budget's line until settled.
class DecodeReservation {
 public:
  DecodeReservation() = default;
  DecodeReservation(DecodeReservation&& other) noexcept;
  DecodeReservation& operator=(DecodeReservation&& other) noexcept;
  DecodeReservation(const DecodeReservation&) = delete;
  DecodeReservation& operator=(const DecodeReservation&) = delete;
  ~DecodeReservation();

  uint64_t bytes() const { return bytes_; }
  bool open() const { return open_; }

  // Blocks until the reservation can hold `bytes`, of them `floor_bytes` from the floor, beside
  // what the others hold (or until it is alone, as with reserve), then holds that much. Never
  // shrinks what is held. REQUIRES: open().
  void grow(uint64_t bytes, uint64_t floor_bytes);

  // Lets the next call in line be served; what is held stays held. Does nothing when not open.
  void settle();

 private:
  friend class DecodeBudget;
  DecodeReservation(DecodeBudget* budget, uint64_t bytes, uint64_t floor_bytes)
      : budget_(budget), bytes_(bytes), floor_bytes_(floor_bytes), open_(true) {}
  void release();

  DecodeBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
  uint64_t floor_bytes_ = 0;
  bool open_ = false;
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

  // As reserve, but the reservation stays first in line: no later call is served until it is
  // settled or released, so it can grow without waiting on another reservation that waits to
  // grow. Same REQUIRES as reserve.
  DecodeReservation reserve_open(uint64_t bytes, uint64_t floor_bytes = 0) EXCLUDES(mutex_);

  struct Usage {
    uint64_t held = 0;        // bytes reserved now
    uint64_t peak = 0;        // the most ever reserved at once
    uint64_t floor_held = 0;  // of `held`, drawn from the floor
    uint64_t floor_peak = 0;
    std::size_t waiting = 0;  // reserve and grow calls not yet served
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
  void grow(DecodeReservation& reservation, uint64_t bytes, uint64_t floor_bytes) EXCLUDES(mutex_);
  void settle() EXCLUDES(mutex_);
  // Waits on `lock` until `ready()`, counted among the waiting meanwhile.
  template <class Ready>
  void wait_until(MutexLock& lock, Ready ready) REQUIRES(mutex_);
  void release(uint64_t bytes, uint64_t floor_bytes, bool open) EXCLUDES(mutex_);

  const uint64_t capacity_;
  const uint64_t floor_capacity_;
  mutable Mutex mutex_;
  CondVar changed_;
  uint64_t held_ GUARDED_BY(mutex_) = 0;
  uint64_t peak_ GUARDED_BY(mutex_) = 0;
  uint64_t floor_held_ GUARDED_BY(mutex_) = 0;
  uint64_t floor_peak_ GUARDED_BY(mutex_) = 0;
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;
  uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;  // handed to the next reserve call
  // The only call that may be admitted; an open reservation keeps it until settled.
  uint64_t serving_ticket_ GUARDED_BY(mutex_) = 0;
};

// The budget of this process, kDecodeBudgetBytes large, with a floor of kDecodeMemoryFloor.
DecodeBudget& process_decode_budget();

}  // namespace vorn
