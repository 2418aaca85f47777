// Each test process waits for the background threads its test started before it exits, so
// that none of them is still logging or reading while the process's static objects are
// destroyed.
#include <gtest/gtest.h>

#include <chrono>

#include "utils/detached_thread.h"

namespace {

class DetachedThreadsListener : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& /*unit_test*/) override {
    vorn::wait_for_detached_threads(std::chrono::seconds(10));
  }
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new DetachedThreadsListener);
  return true;
}();

}  // namespace
