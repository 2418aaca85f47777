/*
 * Fills a buffer from the kernel's random source and spells each byte as two hex digits, so 32
 * bytes give 64 characters.
 */
#include "shell/common/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorn {

Result<std::string> make_random_token(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  std::size_t filled = 0;
  // One call may deliver fewer bytes than asked for, or be interrupted by a signal, so the loop
  // continues from `filled`.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("cannot read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * byte_count);
  for (const unsigned char byte : bytes) {
    // High half first: 0x3f becomes "3f".
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  return token;
}

}  // namespace vorn
