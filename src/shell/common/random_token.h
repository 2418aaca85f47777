// Per-run secrets of the shells (the loopback server's start token, the window's bridge token).
#pragma once

#include <cstddef>
#include <string>

#include "utils/result.h"

namespace vorn {

// `byte_count` bytes of the kernel's CSPRNG (getrandom) as lower-case hex digits. Fails only
// when that source fails.
Result<std::string> make_random_token(std::size_t byte_count);

}  // namespace vorn
