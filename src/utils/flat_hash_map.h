// An open-addressing hash map for large read-mostly tables (the tokenizer's 262,144-token
// vocabulary and half a million merges, a folder's file index): one flat array, so building
// and looking up cost about one cache miss per entry instead of a node allocation and a
// pointer chase, and dropping it frees one block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorn {

template <class Key, class Value, class Hash = std::hash<Key>>
class FlatHashMap {
 public:
  // Makes room for `count` entries without regrowing.
  void reserve(size_t count) {
    if (count * 2 > slots_.size()) rehash(std::bit_ceil(count * 2));
  }

  void insert_or_assign(const Key& key, const Value& value) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const uint64_t tag = tag_of(key);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.tag == 0) {
        slot = Slot{tag, key, value};
        ++size_;
        return;
      }
      if (slot.tag == tag && slot.key == key) {
        slot.value = value;
        return;
      }
    }
  }

  // The value stored for `key`, or nullptr.
  const Value* find(const Key& key) const {
    if (size_ == 0) return nullptr;
    const uint64_t tag = tag_of(key);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0) return nullptr;
      if (slot.tag == tag && slot.key == key) return &slot.value;
    }
  }
  Value* find(const Key& key) {
    return const_cast<Value*>(static_cast<const FlatHashMap&>(*this).find(key));
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t tag = 0;  // the key's hash with the low bit set; 0 marks an empty slot
    Key key{};
    Value value{};
  };

  static uint64_t tag_of(const Key& key) {
    // A final mix so that hashes weak in their low bits (identity hashes of integers) still
    // spread over the power-of-two table.
    uint64_t h = static_cast<uint64_t>(Hash{}(key));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h | 1;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.tag == 0) continue;
      size_t i = slot.tag & mask_;
      while (slots_[i].tag != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t mask_ = 0;
};

}  // namespace vorn
