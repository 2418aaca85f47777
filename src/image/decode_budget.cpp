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
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    floor_bytes_ = std::exchange(other.floor_bytes_, 0);
  }
  return *this;
}

DecodeReservation::~DecodeReservation() { release(); }

void DecodeReservation::release() {
  if (budget_ != nullptr) budget_->release(bytes_, floor_bytes_);
  budget_ = nullptr;
  bytes_ = 0;
  floor_bytes_ = 0;
}

DecodeReservation DecodeBudget::reserve(uint64_t bytes, uint64_t floor_bytes) {
  MutexLock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  changed_.wait(lock, [&]() REQUIRES(mutex_) {
    return serving_ticket_ == ticket &&
           (held_ == 0 || (held_ + bytes <= capacity_ &&
                           (floor_held_ == 0 || floor_held_ + floor_bytes <= floor_capacity_)));
  });
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  floor_held_ += floor_bytes;
  floor_peak_ = std::max(floor_peak_, floor_held_);
  ++serving_ticket_;
  lock.unlock();
  // The next in line may fit beside this one.
  changed_.notify_all();
  return DecodeReservation(this, bytes, floor_bytes);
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
  return {held_, peak_, floor_held_, floor_peak_,
          static_cast<std::size_t>(next_ticket_ - serving_ticket_)};
}

DecodeBudget& process_decode_budget() {
  static DecodeBudget budget(kDecodeBudgetBytes, kDecodeMemoryFloor);
  return budget;
}

}  // namespace vorn
