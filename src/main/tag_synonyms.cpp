/*
 * Returns a freshly built map on each call, keyed by exact text: "猫" gives "cat", while "Cat" has
 * no entry.
 */
#include "main/tag_synonyms.h"

namespace vorn {

std::map<std::string, std::vector<std::string>> build_tag_synonyms() {
  return {
      {"风景", {"landscape", "mountain", "scenery"}},
      {"猫", {"cat"}},
      {"狗", {"dog"}},
      {"人像", {"portrait", "people"}},
      {"夜景", {"night"}},
      {"海", {"sea", "ocean", "beach"}},
      {"landscape", {"landscape"}},
      {"cat", {"cat"}},
  };
}

}  // namespace vorn
