// The test binary's logger, and the log lines written after a capture started, oldest first,
// read back from the log ring.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "utils/logging.h"

namespace vorn::test {

// The process-wide ring and logger at info level, as the program runs them. The logger is
// installed once per binary (a later call keeps it), and the level is set again because a
// test before may have changed it.
inline void install_test_logger() {
  init_log_ring();
  (void)install_logger();
  set_effective_level(LogLevel::kInfo);
}

class LogCapture {
 public:
  LogCapture() {
    install_test_logger();
    static std::atomic<int> runs{0};
    marker_ = "log capture mark " + std::to_string(runs++);
    log_info(log_target::kVorn, "{}", marker_);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : recent_log_lines(LogRing::kCapacity)) {
      if (line.find(marker_) != std::string::npos) break;
      lines.insert(lines.begin(), line);
    }
    return lines;
  }
  // Lines containing `text`.
  std::vector<std::string> matching(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::string marker_;
};

}  // namespace vorn::test
