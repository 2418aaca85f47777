// SHA-256 digests as lower-case hexadecimal text, of a byte stream or of a whole file.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "utils/result.h"

namespace vorn {

// A running digest: feed it blocks, then read the digest once.
class Sha256 {
 public:
  Sha256();
  // False when the crypto library could not start a digest; update and finish then fail.
  bool ok() const { return context_ != nullptr; }
  Result<void> update(std::span<const uint8_t> bytes);
  // 64 lower-case hex digits of everything fed so far. Call once.
  Result<std::string> finish();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

// The digest of the file at `path`, read in 1 MiB blocks so a file of hundreds of MiB never
// sits in memory at once; or the file system's error text, or "not a regular file" for a
// folder, a FIFO or a device (opened without blocking, RegularFile).
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace vorn
