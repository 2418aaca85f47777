#include "db/file_index.h"

#include <functional>
#include <utility>

namespace vorn {

namespace {

constexpr size_t kFirstSlots = 64;

}  // namespace

size_t FileIndex::slot_of(std::string_view key, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == 0) return slot;
    const Entry& entry = entries_[held - 1];
    if (entry.hash == hash && key_of(entry) == key) return slot;
  }
}

void FileIndex::grow() {
  // At most half full, so a probe ends after a few slots.
  std::vector<uint32_t> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t index = 0; index < entries_.size(); ++index) {
    size_t slot = entries_[index].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(index + 1);
  }
  slots_ = std::move(slots);
}

void FileIndex::add(std::string_view key, int64_t size, int64_t mtime) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const size_t hash = std::hash<std::string_view>{}(key);
  const size_t slot = slot_of(key, hash);
  if (slots_[slot] != 0) return;
  entries_.push_back({.key_start = keys_.size(),
                      .key_length = key.size(),
                      .hash = hash,
                      .row = {.size = size, .mtime = mtime}});
  keys_.append(key);
  slots_[slot] = static_cast<uint32_t>(entries_.size());
}

const FileIndex::Row* FileIndex::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const uint32_t held = slots_[slot_of(key, std::hash<std::string_view>{}(key))];
  return held == 0 ? nullptr : &entries_[held - 1].row;
}

FileIndex::Row* FileIndex::find(std::string_view key) {
  return const_cast<Row*>(std::as_const(*this).find(key));
}

}  // namespace vorn
