// The words the file-name search also looks for when the query is one of a few common words,
// so that a query in Chinese finds the photos the AI tagged in English.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorn {

// Query word -> tag words, for the file-name search.
std::map<std::string, std::vector<std::string>> build_tag_synonyms();

}  // namespace vorn
