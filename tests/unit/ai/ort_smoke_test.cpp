// Proves the ONNX Runtime route: the library fetched by scripts/bootstrap loads with dlopen,
// hands out its API table and creates an environment.
#define ORT_API_MANUAL_INIT
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <iostream>
#include <string>

TEST(OrtSmoke, loads_library_and_creates_environment) {
  void* handle = dlopen(VORN_TEST_ORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  ASSERT_NE(get_api_base, nullptr);
  const OrtApiBase* base = get_api_base();
  const std::string version = base->GetVersionString();
  std::cout << "ONNX Runtime " << version << "\n";
  EXPECT_EQ(version, "1.21.0");
  const OrtApi* api = base->GetApi(ORT_API_VERSION);
  ASSERT_NE(api, nullptr);
  Ort::InitApi(api);
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "vorn-smoke");
  EXPECT_NE(static_cast<OrtEnv*>(env), nullptr);
  // The library stays loaded for the rest of the process, as it does in the program.
}
