/*
 * Checks how the stored hw_decode setting becomes an acceleration policy, and the policy its name,
 * through one table that covers both steps.
 */
#include "main/hardware_acceleration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorn {
namespace {

TEST(HardwareAcceleration, only_the_exact_stored_digits_choose_a_policy) {
  struct Case {
    std::optional<std::string> stored;
    HardwareAcceleration expected;
    std::string_view name;
  };
  // Nothing is trimmed or read as a boolean: " 1" and "true" count like an absent setting and give
  // the default, whose name is empty.
  const Case cases[] = {
      {"1", HardwareAcceleration::kAlways, "ALWAYS"},
      {"0", HardwareAcceleration::kNever, "NEVER"},
      {"true", HardwareAcceleration::kDefault, ""},
      {" 1", HardwareAcceleration::kDefault, ""},
      {std::nullopt, HardwareAcceleration::kDefault, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    EXPECT_EQ(hardware_acceleration_for(c.stored), c.expected);
    EXPECT_EQ(hardware_acceleration_name(c.expected), c.name);
  }
}

}  // namespace
}  // namespace vorn
