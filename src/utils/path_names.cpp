/*
 * Splits text and checks names without allocating strings: the pieces are views into `text`, so
 * they must not outlive its characters.
 */
#include "utils/path_names.h"

namespace vorn {

std::vector<std::string_view> non_empty_pieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

bool is_plain_file_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end at it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace vorn
