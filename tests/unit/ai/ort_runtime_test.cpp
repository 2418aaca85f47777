/*
 * Checks which ONNX Runtime path is chosen and what a failed load reports. An explicit path wins,
 * then the executable's folder, then the bare library name.
 */
#include "ai/ort_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(OrtRuntimeTest, library_path_and_load_errors) {
  const fs::path exe_dir = "/opt/vorn";
  EXPECT_EQ(ort_library_path("/x/libort.so", exe_dir), fs::path("/x/libort.so"));
  // An empty value falls back like an absent one, although plan_ort_pin treats it as set.
  EXPECT_EQ(ort_library_path("", exe_dir), exe_dir / "libonnxruntime.so");
  EXPECT_EQ(ort_library_path(std::nullopt, exe_dir), exe_dir / "libonnxruntime.so");
  EXPECT_EQ(ort_library_path(std::nullopt, std::nullopt), fs::path("libonnxruntime.so"));

  Result<const OrtApi*> missing = open_ort_library("/no/such/libonnxruntime.so");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with(
      "cannot load ONNX Runtime from /no/such/libonnxruntime.so: "))
      << missing.error();
  EXPECT_NE(missing.error().find("ORT_DYLIB_PATH"), std::string::npos);

  // The math library loads but is not ONNX Runtime, so this reaches the failure after a successful
  // load.
  Result<const OrtApi*> not_ort = open_ort_library("libm.so.6");
  ASSERT_FALSE(not_ort.ok());
  EXPECT_TRUE(not_ort.error().starts_with("libm.so.6 is not ONNX Runtime")) << not_ort.error();

  EXPECT_TRUE(open_ort_library(VORN_TEST_ORT_LIBRARY).ok());
}

}  // namespace
}  // namespace vorn
