// Pins the ONNX Runtime library for this process before anything loads it: when
// ORT_DYLIB_PATH is unset, the copy shipped beside the executable is chosen, so the engine never
// picks up an unrelated system-wide copy by accident.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "utils/logging.h"
#include "utils/result.h"

namespace vorn {

inline constexpr char kOrtDylibPathVar[] = "ORT_DYLIB_PATH";
inline constexpr char kOrtLibraryName[] = "libonnxruntime.so";

// What pin_onnx_runtime does: set the variable (when pin is given) and write one log line
// (when level is given) under the target "vorn".
struct OrtPinPlan {
  std::optional<std::filesystem::path> pin;
  std::optional<LogLevel> level;
  std::string message;
};

// The decision alone. A set variable (whatever its value, empty included) is kept with no
// line; an unknown executable path or one without a folder skips pinning with no line; else
// the library beside the executable is pinned when exists() says it is there (a folder of that
// name counts), or a warning says it is missing. exists is called at most once.
OrtPinPlan plan_ort_pin(const std::optional<std::string>& env_value,
                        const std::optional<std::filesystem::path>& exe_path,
                        const std::function<bool(const std::filesystem::path&)>& exists);

// Reads the variable and /proc/self/exe, then carries out plan_ort_pin's plan.
// REQUIRES: no other thread of the program runs yet (it writes the environment).
// Fails only when the variable cannot be set; that is fatal at start.
Result<void> pin_onnx_runtime();

}  // namespace vorn
