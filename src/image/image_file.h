// An image file's bytes, read for a decode inside its share of the decode budget from the first
// byte on: the reservation taken before the read stays open, first in the budget's line, for the
// decoder to grow once the header tells what the rest costs (DecodeShare::opened). A sparse
// file counts by the bytes that hold data, found by walking its holes: never by the block count
// its file system reports, which compressing, network and user-space ones make what they like.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "image/decode_budget.h"
#include "utils/result.h"

namespace vorn {

// The calls that tell read_image_file a file's status and where its data lies: the system's,
// or in a test those of a file system that reports its files its own way.
struct FileSystemCalls {
  int (*status)(int fd, struct stat* info) = ::fstat;
  off_t (*seek)(int fd, off_t offset, int whence) = ::lseek;
};

struct ImageFile {
  std::vector<uint8_t> bytes;
  uint64_t data_bytes = 0;   // of the file's size, the bytes outside its holes
  DecodeReservation memory;  // open, holding the file's size
};

// Accepts the file's first bytes (16, or fewer in a shorter file) or says why not.
using HeadCheck = std::function<Result<void>(std::span<const uint8_t>)>;

// The whole file at `path`, read once `head_check` has accepted its first bytes and `budget`
// holds its size. Refuses, reading nothing more than those first bytes, a file that is not a
// regular one, is empty, is larger than any decoder may allocate (kMaxDecodeAllocation) or is
// sparse beyond what its data warrants (its size over decode_memory_limit of its data bytes).
// A file system that cannot tell holes has none. REQUIRES: as DecodeBudget::reserve.
Result<ImageFile> read_image_file(const std::filesystem::path& path, DecodeBudget& budget,
                                  const HeadCheck& head_check, const FileSystemCalls& calls = {});

}  // namespace vorn
