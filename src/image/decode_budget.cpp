/*
 * Counts the bytes that concurrent decodes hold, under one mutex, and makes new requests sleep
 * until theirs fit. A reserve call takes a ticket, waits until that ticket is served and its
 * amounts fit, then returns a reservation that remembers what it must give back. Growing a
 * reservation applies the same test without sleeping; releasing one lowers the totals and wakes
 * the waiters.
 */
#include "image/decode_budget.h"

#include <algorithm>
#include <utility>

namespace vorn {

DecodeReservation::DecodeReservation(DecodeReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      floor_bytes_(std::exchange(other.floor_bytes_, 0)) {}

DecodeReservation& DecodeReservation::operator=(DecodeReservation&& other) noexcept {
  if (this != &other) {
    // What this one held goes back first: overwriting the fields would leave those bytes counted
    // as held.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    floor_bytes_ = std::exchange(other.floor_bytes_, 0);
  }
  return *this;
}

DecodeReservation::~DecodeReservation() { release(); }

bool DecodeReservation::try_grow(uint64_t bytes, uint64_t floor_bytes) {
  // Taking the larger of old and new keeps the unsigned differences that the budget adds from
  // wrapping.
  return budget_->try_grow(*this, std::max(bytes, bytes_), std::max(floor_bytes, floor_bytes_));
}

void DecodeReservation::release() {
  if (budget_ != nullptr) budget_->release(bytes_, floor_bytes_);
  budget_ = nullptr;
  bytes_ = 0;
  floor_bytes_ = 0;
}

bool DecodeBudget::fits(uint64_t own, uint64_t own_floor, uint64_t bytes,
                        uint64_t floor_bytes) const {
  // `own` is already part of held_. With nothing held by others any size passes; with a capacity
  // of 100 and 60 held by others, 40 passes and 41 does not.
  const uint64_t others = held_ - own;
  const uint64_t others_floor = floor_held_ - own_floor;
  return others == 0 || (others + bytes <= capacity_ &&
                         (others_floor == 0 || others_floor + floor_bytes <= floor_capacity_));
}

void DecodeBudget::hold(uint64_t more, uint64_t more_floor) {
  held_ += more;
  peak_ = std::max(peak_, held_);
  floor_held_ += more_floor;
  floor_peak_ = std::max(floor_peak_, floor_held_);
}

DecodeReservation DecodeBudget::reserve(uint64_t bytes, uint64_t floor_bytes) {
  {
    MutexLock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    auto ready = [&]() REQUIRES(mutex_) {
      return serving_ticket_ == ticket && fits(0, 0, bytes, floor_bytes);
    };
    if (!ready()) {
      ++waiting_;
      changed_.wait(lock, ready);
      --waiting_;
    }
    hold(bytes, floor_bytes);
    // Moves the turn on only after this request is counted, so the next ticket is tested against
    // totals that include it.
    ++serving_ticket_;
  }
  // The next in line may fit beside this one.
  changed_.notify_all();
  return DecodeReservation(this, bytes, floor_bytes);
}

bool DecodeBudget::try_grow(DecodeReservation& reservation, uint64_t bytes, uint64_t floor_bytes) {
  const MutexLock lock(mutex_);
  if (bytes == reservation.bytes_ && floor_bytes == reservation.floor_bytes_) return true;
  if (!fits(reservation.bytes_, reservation.floor_bytes_, bytes, floor_bytes)) return false;
  hold(bytes - reservation.bytes_, floor_bytes - reservation.floor_bytes_);
  reservation.bytes_ = bytes;
  reservation.floor_bytes_ = floor_bytes;
  return true;
}

void DecodeBudget::release(uint64_t bytes, uint64_t floor_bytes) {
  {
    const MutexLock lock(mutex_);
    held_ -= bytes;
    floor_held_ -= floor_bytes;
  }
  changed_.notify_all();
}

DecodeBudget::Usage DecodeBudget::usage() const {
  const MutexLock lock(mutex_);
  return {held_, peak_, floor_held_, floor_peak_, waiting_};
}

DecodeBudget& process_decode_budget() {
  static DecodeBudget budget{kDecodeBudgetBytes, kDecodeMemoryFloor};
  return budget;
}

}  // namespace vorn
