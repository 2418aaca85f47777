// The file index of one folder: the (size, mtime) of each stored file row by path key, as a
// rescan compares the disk against it. A rescan reads a whole folder into one, so it is laid
// out flat: the keys side by side in one buffer, the rows in one array, an open-addressed
// table of row numbers over them. Filling it costs a few allocations however many rows it
// holds, and dropping it frees them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class FileIndex {
 public:
  struct Row {
    int64_t size = 0;
    int64_t mtime = 0;
    // Free for the reader: a scan marks the rows whose file its walk met.
    bool met = false;
  };

  // Adds the row of `key`; a key already present keeps its first row.
  void add(std::string_view key, int64_t size, int64_t mtime);
  // The row of `key` (compared byte for byte), or null.
  Row* find(std::string_view key);
  const Row* find(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Calls `visit(key, row)` for every row, in the order added.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(key_of(entry), entry.row);
  }

 private:
  struct Entry {
    size_t key_start;
    size_t key_length;
    size_t hash;
    Row row;
  };

  std::string_view key_of(const Entry& entry) const {
    return std::string_view(keys_).substr(entry.key_start, entry.key_length);
  }
  // The slot of `key`: the one holding its row, or the empty one where it would go.
  size_t slot_of(std::string_view key, size_t hash) const;
  void grow();

  std::string keys_;             // every key, one after another
  std::vector<Entry> entries_;   // in the order added
  std::vector<uint32_t> slots_;  // 0: empty; n: entries_[n - 1]. A power of two in size.
};

}  // namespace vorn
