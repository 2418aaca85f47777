// Stands in for the generated header of the WebKit shell's injected scripts in the bridge's
// fuzz target, which reads messages only and never builds the injected script.
#pragma once

#include <string_view>

namespace vorn {

inline constexpr std::string_view kShellApiJs;
inline constexpr std::string_view kWebKitTransportJs;

}  // namespace vorn
