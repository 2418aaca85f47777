/*
 * Copies each new key into block storage, then reaches its row through a hash table of indexes, so
 * a caller's key need not outlive add.
 */
#include "db/file_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn {

namespace {

// Some thousand keys a block: few allocations, little left unused at the end.
constexpr size_t kKeyBlockBytes = 64 * 1024;

}  // namespace

std::string_view FileIndex::keep(std::string_view key) {
  if (key.size() > block_left_) {
    // The rest of the old block is abandoned: with 10 bytes left, a 12-byte key opens a 65536-byte
    // block, while a 70000-byte key gets one of exactly its size.
    const size_t bytes = std::max(kKeyBlockBytes, key.size());
    key_blocks_.push_back(std::make_unique<char[]>(bytes));
    block_free_ = key_blocks_.back().get();
    block_left_ = bytes;
  }
  if (!key.empty()) std::memcpy(block_free_, key.data(), key.size());
  const std::string_view kept(block_free_, key.size());
  block_free_ += key.size();
  block_left_ -= key.size();
  return kept;
}

void FileIndex::add(std::string_view key, int64_t size, int64_t mtime) {
  if (entry_of_.find(key) != nullptr) return;
  const std::string_view kept = keep(key);
  entry_of_.insert_or_assign(kept, static_cast<uint32_t>(entries_.size()));
  entries_.push_back({.key = kept, .row = {.size = size, .mtime = mtime}});
}

FileIndex::Row* FileIndex::find(std::string_view key) {
  return const_cast<Row*>(std::as_const(*this).find(key));
}

const FileIndex::Row* FileIndex::find(std::string_view key) const {
  const uint32_t* index = entry_of_.find(key);
  // Points into entries_, so a later add that grows the vector invalidates it.
  return index == nullptr ? nullptr : &entries_[*index].row;
}

}  // namespace vorn
