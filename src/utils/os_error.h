// The text of an errno value, as logs and the interface show it.
#pragma once

#include <string>
#include <system_error>

#include "utils/result.h"

namespace vorn {

inline std::string os_error_text(int code) { return std::generic_category().message(code); }

inline Error os_error(int code) { return make_error(os_error_text(code)); }

}  // namespace vorn
