// The file index of one folder: the (size, mtime) of each stored file row by path key, as a
// rescan compares the disk against it. A rescan reads a whole folder into one, so it is laid
// out flat: the keys packed into large blocks, the rows in one array, a flat hash table over
// them. Filling it costs a few allocations per thousand rows, and dropping it frees them at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "utils/flat_hash_map.h"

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
    for (const Entry& entry : entries_) visit(entry.key, entry.row);
  }

 private:
  struct Entry {
    std::string_view key;  // in key_blocks_
    Row row;
  };

  // A copy of `key` in a block that never moves, so the table's views of it stay valid.
  std::string_view keep(std::string_view key);

  std::vector<std::unique_ptr<char[]>> key_blocks_;
  char* block_free_ = nullptr;  // the unused end of the last block
  size_t block_left_ = 0;
  std::vector<Entry> entries_;                        // in the order added
  FlatHashMap<std::string_view, uint32_t> entry_of_;  // key -> its index in entries_
};

}  // namespace vorn
