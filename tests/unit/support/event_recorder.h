// An EventSink that keeps every event it is given, as "NAME PAYLOAD-JSON" lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/events.h"

namespace vorn::test {

class EventRecorder : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace vorn::test
