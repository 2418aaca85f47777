// The embeddings of many photos in one float array, laid out for scoring eight rows at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/huge_page_allocator.h"

namespace vorn {

// Rows of one length, in blocks of kLanes: within a block the values of one index of its
// rows lie next to each other (block[i * kLanes + lane]), so that eight sums, each still added
// in index order, advance together with vector instructions. Unused lanes of the last block
// read as zero. Row order is not kept across removals.
class EmbeddingMatrix {
 public:
  static constexpr std::size_t kLanes = 8;

  // Empties the matrix, frees its memory and fixes the row length; room is made for
  // `expected_rows` at once so that a full read allocates exactly once.
  void reset(std::size_t dimensions, std::size_t expected_rows);

  std::size_t dimensions() const { return dimensions_; }
  std::size_t rows() const { return ids_.size(); }
  std::size_t blocks() const { return (rows() + kLanes - 1) / kLanes; }
  // The file id of each row.
  std::span<const int64_t> ids() const { return ids_; }
  // dimensions() * kLanes values.
  const float* block(std::size_t index) const {
    return values_.data() + index * dimensions_ * kLanes;
  }
  // Bytes held for values and ids, spare room included.
  std::size_t bytes() const;

  // Appends a row from its stored form (db/embedding_blob.h).
  // REQUIRES: blob.size() / 4 == dimensions().
  void add(int64_t id, std::span<const std::byte> blob);
  // Drops every row whose id is in `sorted_ids` (ascending); the last rows fill the gaps.
  void remove(std::span<const int64_t> sorted_ids);

 private:
  float* lane_start(std::size_t row) {
    return values_.data() + (row / kLanes) * dimensions_ * kLanes + row % kLanes;
  }
  void move_row(std::size_t from, std::size_t to);

  std::size_t dimensions_ = 0;
  std::vector<float, HugePageAllocator<float>> values_;
  std::vector<int64_t> ids_;
};

}  // namespace vorn
