// The JSON type of every answer and event: keys stay in the order they are written, because
// the interface and the tests read records in their field order.
#pragma once

#include <nlohmann/json.hpp>

namespace vorn {

using Json = nlohmann::ordered_json;

// A 32-bit float as the double whose shortest decimal text is the float's own shortest text
// (0.1f becomes 0.1, not 0.10000000149011612). Non-finite values pass through; the writer
// turns them into null.
double float_for_json(float value);

}  // namespace vorn
