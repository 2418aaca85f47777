// An image file's bytes, read for a decode inside its share of the decode budget from the first
// byte on. The bytes are read as they come, into a buffer that grows by pieces and is never
// sized or filled from the size the file system reports, so a file costs what it yields. A
// sparse file counts by the bytes that hold data, found by walking its holes: never by the
// block count its file system reports, which compressing, network and user-space ones make
// what they like. No lock is held while the file is read.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "image/decode_budget.h"
#include "image/decode_share.h"
#include "utils/result.h"

namespace vorn {

// The calls through which read_image_file learns a file's status and where its data lies, and
// reads it: the system's, or in a test those of a file system that reports its files its own
// way or answers slowly.
struct FileSystemCalls {
  int (*status)(int fd, struct stat* info) = ::fstat;
  off_t (*seek)(int fd, off_t offset, int whence) = ::lseek;
  ssize_t (*read)(int fd, void* buffer, size_t count, off_t offset) = ::pread;
};

// Bytes read from a file, in a buffer that grows without being filled first. Move-only.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  const uint8_t* data() const { return data_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Room for `capacity` bytes in all, the ones held kept; false when memory runs out.
  bool reserve(std::size_t capacity);
  // The room after the bytes held.
  std::span<uint8_t> room() { return {data_ + size_, capacity_ - size_}; }
  // Counts `count` more bytes written into room(). REQUIRES: count <= room().size().
  void add(std::size_t count) { size_ += count; }

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct ImageFile {
  FileBytes bytes;
  uint64_t data_bytes = 0;  // of the bytes read, those outside the file's holes
  HeldMemory memory;        // holding at least the bytes' room
};

// Accepts the file's first bytes (16, or fewer in a shorter file) or says why not.
using HeadCheck = std::function<Result<void>(std::span<const uint8_t>)>;

// The file at `path`, read once `head_check` has accepted its first bytes, up to the size its
// file system reports at most. Refuses, reading nothing more than those first bytes, a file
// that is not a regular one, is empty, is larger than any decoder may allocate
// (kMaxDecodeAllocation) or is sparse beyond what its data warrants (its size over
// decode_memory_limit of its data bytes). A file system that cannot tell holes has none.
//
// The bytes are read under `memory` when given (a reservation the caller waited for before),
// otherwise under a reservation of the first piece; each further piece is added by
// DecodeReservation::try_grow. A piece that does not fit at once makes the read give back its
// bytes and its reservation, wait for one of what it now knows it needs, holding nothing, and
// read the file again. REQUIRES: the caller holds no other reservation of `budget`.
Result<ImageFile> read_image_file(const std::filesystem::path& path, DecodeBudget& budget,
                                  const HeadCheck& head_check, const FileSystemCalls& calls = {},
                                  DecodeReservation memory = {});

}  // namespace vorn
