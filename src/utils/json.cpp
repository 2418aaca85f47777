#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vorn {

double float_for_json(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace vorn
