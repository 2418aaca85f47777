// Command-line flags of the two executables: "--flag VALUE" and "--flag=VALUE".
#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace vorn {

// What each flag does with its value; a setter's error ends the reading.
using FlagSetters = std::map<std::string_view, std::function<Result<void>(std::string_view)>>;

// Reads `args` (argv[0] excluded) through `flags` and answers whether --help or -h was among
// them. Fails with a text naming the flag for an unknown flag or a missing value.
Result<bool> read_flags(const std::vector<std::string_view>& args, const FlagSetters& flags);

}  // namespace vorn
