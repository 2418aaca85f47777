// Random access to the bytes of one file, or of a part of it, for the readers that look only at
// a few places of a file (its EXIF block) and must never load or copy more than those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` with the bytes at `offset`; false when they are not all there or reading failed.
  virtual bool read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

// Bytes already in memory.
class SpanSource : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read_at(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

// An open file, read through a buffer of 8 KiB: the small reads of a directory walk cost one
// system call per buffer, not one each. The file descriptor stays the caller's.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, std::span<uint8_t> out) override;

 private:
  bool fill(uint64_t offset);
  int fd_;
  uint64_t size_;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_offset_ = 0;
};

// The `size` bytes of another source from `offset` on, addressed from 0.
class SubSource : public ByteSource {
 public:
  SubSource(ByteSource& whole, uint64_t offset, uint64_t size)
      : whole_(whole), offset_(offset), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, std::span<uint8_t> out) override;

 private:
  ByteSource& whole_;
  uint64_t offset_;
  uint64_t size_;
};

}  // namespace vorn
