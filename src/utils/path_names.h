// Pieces of lists, paths and names, taken as text (nothing on disk is asked).
#pragma once

#include <string_view>
#include <vector>

namespace vorn {

// The non-empty pieces between separators: "a,,b," at ',' gives "a" and "b".
std::vector<std::string_view> non_empty_pieces(std::string_view text, char separator);

// The non-empty parts between slashes: "/a//b/" gives "a" and "b".
inline std::vector<std::string_view> path_components(std::string_view path) {
  return non_empty_pieces(path, '/');
}

// A name that stays inside a folder when joined to it: not empty, ".", ".." or holding a slash
// or a NUL byte.
bool is_plain_file_name(std::string_view name);

}  // namespace vorn
