/*
 * Streams bytes through one OpenSSL digest context and turns the final digest into hex text. A
 * null context_ is the one sign of a failed start, which update and finish report as an error.
 * file_sha256_hex drives the same calls, feeding each block it reads before asking for the digest.
 */
#include "utils/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "utils/regular_file.h"

namespace vorn {

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // Dropping a context that failed to start lets one null check cover both failures.
  if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
}

Result<void> Sha256::update(std::span<const uint8_t> bytes) {
  if (!context_) return make_error("SHA-256 is not available");
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    return make_error("SHA-256 update failed");
  }
  return {};
}

Result<std::string> Sha256::finish() {
  if (!context_) return make_error("SHA-256 is not available");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
    return make_error("SHA-256 final failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: 0xa3 gives 'a', then '3'.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  // Close on exec (RegularFile's open), so a relaunch started meanwhile does not inherit it.
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return std::move(file).take_error();
  const int fd = file->fd();

  Sha256 digest;
  std::vector<uint8_t> block(std::size_t{1} << 20);
  for (;;) {
    const ssize_t count = ::read(fd, block.data(), block.size());
    if (count < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    if (count == 0) break;
    // A read may fill only part of the block; bytes past count are left from earlier.
    if (auto fed = digest.update({block.data(), static_cast<std::size_t>(count)}); !fed) {
      return std::move(fed).take_error();
    }
  }
  return digest.finish();
}

}  // namespace vorn
