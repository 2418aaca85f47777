#include "image/decode_budget.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace vorn {
namespace {

// glibc raises its threshold for mapping a buffer of its own each time such a buffer is freed,
// up to 32 MiB; below it buffers come from the allocating thread's heap and stay resident
// there once freed. A few threads that decoded once would so keep tens of megabytes each that
// the budget counts as released. A fixed threshold turns that off: every buffer of a megabyte
// and more goes back to the system when it is freed.
constexpr int kMappedBufferBytes = 1 << 20;

struct ProcessBudget {
  ProcessBudget() { ::mallopt(M_MMAP_THRESHOLD, kMappedBufferBytes); }
  DecodeBudget budget{kDecodeBudgetBytes, kDecodeMemoryFloor};
};

}  // namespace

DecodeReservation::DecodeReservation(DecodeReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      floor_bytes_(std::exchange(other.floor_bytes_, 0)),
      open_(std::exchange(other.open_, false)) {}

DecodeReservation& DecodeReservation::operator=(DecodeReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    floor_bytes_ = std::exchange(other.floor_bytes_, 0);
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

DecodeReservation::~DecodeReservation() { release(); }

void DecodeReservation::grow(uint64_t bytes, uint64_t floor_bytes) {
  budget_->grow(*this, std::max(bytes, bytes_), std::max(floor_bytes, floor_bytes_));
}

void DecodeReservation::settle() {
  if (!open_) return;
  open_ = false;
  budget_->settle();
}

void DecodeReservation::release() {
  if (budget_ != nullptr) budget_->release(bytes_, floor_bytes_, open_);
  budget_ = nullptr;
  bytes_ = 0;
  floor_bytes_ = 0;
  open_ = false;
}

bool DecodeBudget::fits(uint64_t own, uint64_t own_floor, uint64_t bytes,
                        uint64_t floor_bytes) const {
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

template <class Ready>
void DecodeBudget::wait_until(MutexLock& lock, Ready ready) {
  if (ready()) return;
  ++waiting_;
  changed_.wait(lock, ready);
  --waiting_;
}

DecodeReservation DecodeBudget::reserve_open(uint64_t bytes, uint64_t floor_bytes) {
  MutexLock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  wait_until(lock, [&]() REQUIRES(mutex_) {
    return serving_ticket_ == ticket && fits(0, 0, bytes, floor_bytes);
  });
  hold(bytes, floor_bytes);
  return DecodeReservation(this, bytes, floor_bytes);
}

DecodeReservation DecodeBudget::reserve(uint64_t bytes, uint64_t floor_bytes) {
  DecodeReservation reservation = reserve_open(bytes, floor_bytes);
  reservation.settle();
  return reservation;
}

void DecodeBudget::grow(DecodeReservation& reservation, uint64_t bytes, uint64_t floor_bytes) {
  MutexLock lock(mutex_);
  // First in line, so nothing new is admitted meanwhile: what the others hold only falls.
  wait_until(lock, [&]() REQUIRES(mutex_) {
    return fits(reservation.bytes_, reservation.floor_bytes_, bytes, floor_bytes);
  });
  hold(bytes - reservation.bytes_, floor_bytes - reservation.floor_bytes_);
  reservation.bytes_ = bytes;
  reservation.floor_bytes_ = floor_bytes;
}

void DecodeBudget::settle() {
  {
    const MutexLock lock(mutex_);
    ++serving_ticket_;
  }
  // The next in line may fit beside this one.
  changed_.notify_all();
}

void DecodeBudget::release(uint64_t bytes, uint64_t floor_bytes, bool open) {
  {
    const MutexLock lock(mutex_);
    held_ -= bytes;
    floor_held_ -= floor_bytes;
    if (open) ++serving_ticket_;
  }
  changed_.notify_all();
}

DecodeBudget::Usage DecodeBudget::usage() const {
  const MutexLock lock(mutex_);
  return {held_, peak_, floor_held_, floor_peak_, waiting_};
}

DecodeBudget& process_decode_budget() {
  static ProcessBudget process;
  return process.budget;
}

}  // namespace vorn
