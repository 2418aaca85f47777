// The stored hw_decode setting as the window's hardware-acceleration policy, and the policy's
// name in the start-up log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/shell.h"

namespace vorn {

// The stored hw_decode value as a hardware-acceleration policy: "1" always, "0" never, anything
// else (absent and unreadable included) the shell's default.
HardwareAcceleration hardware_acceleration_for(const std::optional<std::string>& hw_decode);
// "ALWAYS", "NEVER", or "" for the default (no policy set).
std::string_view hardware_acceleration_name(HardwareAcceleration acceleration);

}  // namespace vorn
