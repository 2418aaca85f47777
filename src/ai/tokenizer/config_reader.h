// Reading one section of a tokenizer definition: the section's own parser may throw the JSON
// library's exceptions on a missing or mistyped field; this turns them into an error value that
// names the section, so no exception leaves the tokenizer's modules.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

// Runs `parse` (returning Result<T>) and returns its result, or "<section>: <JSON error>" when
// it threw a JSON exception.
template <class Parse>
auto read_config_section(std::string_view section, Parse&& parse) -> std::invoke_result_t<Parse> {
  try {
    return parse();
  } catch (const Json::exception& e) {
    return make_error(std::string(section) + ": " + e.what());
  }
}

}  // namespace vorn
