/*
 * Tests how the ONNX Runtime path variable is pinned, in two layers. plan_ort_pin decides from
 * values passed in and a callback that answers whether the library exists, so its table needs no
 * real files. pin_onnx_runtime works on the real process environment, so those tests run in a
 * fixture that saves the variable first and puts it back afterwards.
 */
#include "ai/ort_pin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(PlanOrtPin, pins_only_an_unset_variable_to_the_library_beside_the_executable) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<fs::path> exe;
    bool library_exists;
    std::optional<fs::path> pin;
    std::optional<LogLevel> level;
    std::string message_start;
  };
  // An empty value counts as set and is left alone, unlike std::nullopt. The bare name "vorn" has
  // no parent folder, so there is nowhere to look for the library.
  const Case cases[] = {
      {"set to a missing path", "/nowhere/libonnxruntime.so", "/opt/vorn/vorn", true, {}, {}, ""},
      {"set to empty", "", "/opt/vorn/vorn", true, {}, {}, ""},
      {"executable unknown", std::nullopt, std::nullopt, true, {}, {}, ""},
      {"executable without folder", std::nullopt, "vorn", true, {}, {}, ""},
      {"library beside", std::nullopt, "/opt/vorn/vorn", true, "/opt/vorn/libonnxruntime.so",
       LogLevel::kInfo, "pinned ONNX Runtime: /opt/vorn/libonnxruntime.so"},
      {"library missing",
       std::nullopt,
       "/opt/vorn/vorn",
       false,
       {},
       LogLevel::kWarn,
       "libonnxruntime.so was not found next to the executable (/opt/vorn)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty unless the callback runs, so it records both whether the file system was asked
    // and for which path.
    std::optional<fs::path> asked;
    const OrtPinPlan plan = plan_ort_pin(c.env, c.exe, [&](const fs::path& candidate) {
      asked = candidate;
      return c.library_exists;
    });
    EXPECT_EQ(plan.pin, c.pin);
    EXPECT_EQ(plan.level, c.level);
    // An empty message_start matches every message, so the cases without a level check for an
    // empty message separately below.
    EXPECT_EQ(plan.message.substr(0, c.message_start.size()), c.message_start);
    if (!c.level) {
      EXPECT_FALSE(asked) << "no file-system check when the outcome is already known";
      EXPECT_TRUE(plan.message.empty());
    } else {
      EXPECT_EQ(asked, fs::path("/opt/vorn/libonnxruntime.so"));
    }
  }
}

class OrtPinEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, because a later setenv may invalidate the pointer that getenv returned.
    if (const char* value = std::getenv(kOrtDylibPathVar)) saved_ = value;
  }
  void TearDown() override {
    // Unset and empty must stay distinct: restoring an absent variable as "" would make it count
    // as set.
    if (saved_) {
      ::setenv(kOrtDylibPathVar, saved_->c_str(), 1);
    } else {
      ::unsetenv(kOrtDylibPathVar);
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(OrtPinEnvironment, keeps_a_set_variable_unchanged) {
  ::setenv(kOrtDylibPathVar, "/nowhere/libonnxruntime.so", 1);
  // Succeeds although the path does not exist, as a value that is already set is not checked.
  ASSERT_TRUE(pin_onnx_runtime().ok());
  EXPECT_STREQ(std::getenv(kOrtDylibPathVar), "/nowhere/libonnxruntime.so");
}

TEST_F(OrtPinEnvironment, sets_an_unset_variable_exactly_when_the_library_is_beside_us) {
  ::unsetenv(kOrtDylibPathVar);
  ASSERT_TRUE(pin_onnx_runtime().ok());
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / kOrtLibraryName;
  const char* value = std::getenv(kOrtDylibPathVar);
  // Whether the library lies beside the test binary depends on the build, so either outcome is
  // valid.
  if (fs::exists(beside)) {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(fs::path(value), beside);
  } else {
    EXPECT_EQ(value, nullptr);
  }
}

}  // namespace
}  // namespace vorn
