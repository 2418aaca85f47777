/*
 * Chooses the ONNX Runtime library beside the executable and records the choice in the
 * environment, where ort_environment later reads it. The decision is split from its effects:
 * plan_ort_pin only computes a plan from its arguments, and pin_onnx_runtime gathers those and
 * acts on the result. It must therefore run before the first ort_environment call.
 */
#include "ai/ort_pin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vorn {

namespace fs = std::filesystem;

OrtPinPlan plan_ort_pin(const std::optional<std::string>& env_value,
                        const std::optional<fs::path>& exe_path,
                        const std::function<bool(const fs::path&)>& exists) {
  if (env_value || !exe_path || !exe_path->has_parent_path()) return {};
  const fs::path exe_dir = exe_path->parent_path();
  fs::path candidate = exe_dir / kOrtLibraryName;
  if (exists(candidate)) {
    // Built before candidate is moved into the plan. For /opt/vorn/vorn the path is
    // /opt/vorn/libonnxruntime.so.
    std::string message = "pinned ONNX Runtime: " + candidate.string();
    return {std::move(candidate), LogLevel::kInfo, std::move(message)};
  }
  return {std::nullopt, LogLevel::kWarn,
          std::string(kOrtLibraryName) + " was not found next to the executable (" +
              exe_dir.string() +
              "); the ONNX Runtime loader will use its default library search, which may load a "
              "system-wide copy"};
}

Result<void> pin_onnx_runtime() {
  std::optional<std::string> env_value;
  if (const char* value = std::getenv(kOrtDylibPathVar)) env_value = value;
  std::optional<fs::path> exe_path;
  std::error_code error;
  if (fs::path path = fs::read_symlink("/proc/self/exe", error); !error) exe_path = path;

  const OrtPinPlan plan = plan_ort_pin(env_value, exe_path, [](const fs::path& candidate) {
    std::error_code ignored;  // unreadable metadata counts as missing
    return fs::exists(candidate, ignored);
  });
  // A pin is planned only when the variable was unset, so the overwrite flag replaces no user
  // value. Logging waits until this has succeeded.
  if (plan.pin && ::setenv(kOrtDylibPathVar, plan.pin->c_str(), 1) != 0) {
    return make_error(std::string("failed to set ") + kOrtDylibPathVar + ": " +
                      std::strerror(errno));
  }
  if (plan.level) {
    log_record(*plan.level, log_target::kVorn, "{}", fmt::make_format_args(plan.message));
  }
  return {};
}

}  // namespace vorn
