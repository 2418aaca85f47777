#include "db/embedding_matrix.h"

#include <algorithm>

#include "db/embedding_blob.h"

namespace vorn {

namespace {

// Growth past the reserved rows in steps of a sixteenth (at least 64 blocks) rather than the
// doubling of std::vector: a matrix of hundreds of megabytes must not double for one photo.
std::size_t grown_capacity(std::size_t capacity, std::size_t block_size) {
  return capacity + std::max(capacity / 16, 64 * block_size);
}

}  // namespace

void EmbeddingMatrix::reset(std::size_t dimensions, std::size_t expected_rows) {
  dimensions_ = dimensions;
  decltype(values_)().swap(values_);
  std::vector<int64_t>().swap(ids_);
  values_.reserve((expected_rows + kLanes - 1) / kLanes * dimensions * kLanes);
  ids_.reserve(expected_rows);
}

std::size_t EmbeddingMatrix::bytes() const {
  return values_.capacity() * sizeof(float) + ids_.capacity() * sizeof(int64_t);
}

void EmbeddingMatrix::add(int64_t id, std::span<const std::byte> blob) {
  const std::size_t row = rows();
  const std::size_t block_size = dimensions_ * kLanes;
  if (row % kLanes == 0) {
    if (values_.size() + block_size > values_.capacity()) {
      values_.reserve(grown_capacity(values_.capacity(), block_size));
    }
    values_.resize(values_.size() + block_size, 0.0f);
  }
  if (ids_.size() == ids_.capacity()) ids_.reserve(grown_capacity(ids_.capacity(), kLanes));
  ids_.push_back(id);
  float* lane = lane_start(row);
  for (std::size_t i = 0; i < dimensions_; ++i) lane[i * kLanes] = blob_float(blob, i);
}

void EmbeddingMatrix::move_row(std::size_t from, std::size_t to) {
  const float* source = lane_start(from);
  float* target = lane_start(to);
  for (std::size_t i = 0; i < dimensions_; ++i) target[i * kLanes] = source[i * kLanes];
  ids_[to] = ids_[from];
}

void EmbeddingMatrix::remove(std::span<const int64_t> sorted_ids) {
  if (sorted_ids.empty()) return;
  // From the back, so that the row moved into a gap has been looked at already.
  for (std::size_t row = rows(); row-- > 0;) {
    if (!std::binary_search(sorted_ids.begin(), sorted_ids.end(), ids_[row])) continue;
    const std::size_t last = rows() - 1;
    if (row != last) move_row(last, row);
    float* vacated = lane_start(last);
    for (std::size_t i = 0; i < dimensions_; ++i) vacated[i * kLanes] = 0.0f;
    ids_.pop_back();
  }
  values_.resize(blocks() * dimensions_ * kLanes);
}

}  // namespace vorn
