// The scope of "find_duplicates", as the command's argument carries it.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// Photos of folder `folder_id` whose path begins with `path`. Sent as
// {"folder_id": 3, "path": "..."} (snake_case keys, unlike argument keys) or as the array
// [3, "..."].
struct DupScope {
  int64_t folder_id = 0;
  std::string path;
  bool operator==(const DupScope&) const = default;
};

}  // namespace vorn
