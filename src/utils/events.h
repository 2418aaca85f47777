// The application handle that background work holds to send events to the page. Both shells
// implement it; emit may be called from any thread and never blocks on the page.
#pragma once

#include <string_view>

#include "utils/json.h"

namespace vorn {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `payload` to every listener of `event` in the page, in emit order.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace vorn
