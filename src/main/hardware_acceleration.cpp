/*
 * Two pure mappings: setting text to policy, and policy to log name.
 */
#include "main/hardware_acceleration.h"

namespace vorn {

HardwareAcceleration hardware_acceleration_for(const std::optional<std::string>& hw_decode) {
  // An empty optional equals no string, so an absent setting falls through to the default, as does
  // "true" or "01".
  if (hw_decode == "1") return HardwareAcceleration::kAlways;
  if (hw_decode == "0") return HardwareAcceleration::kNever;
  return HardwareAcceleration::kDefault;
}

std::string_view hardware_acceleration_name(HardwareAcceleration acceleration) {
  switch (acceleration) {
    case HardwareAcceleration::kAlways:
      return "ALWAYS";
    case HardwareAcceleration::kNever:
      return "NEVER";
    case HardwareAcceleration::kDefault:
      break;
  }
  return "";
}

}  // namespace vorn
