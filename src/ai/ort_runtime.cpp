#include "ai/ort_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "ai/ort_pin.h"
#include "utils/mutex.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// What the user can do about any of the load failures below.
constexpr std::string_view kHint =
    " — check that libonnxruntime.so sits next to the executable or that ORT_DYLIB_PATH names "
    "it";

std::string load_failure(std::string what) { return std::move(what) + std::string(kHint); }

}  // namespace

fs::path ort_library_path(const std::optional<std::string>& env_value,
                          const std::optional<fs::path>& exe_dir) {
  if (env_value && !env_value->empty()) return *env_value;
  if (exe_dir) return *exe_dir / kOrtLibraryName;
  return kOrtLibraryName;
}

Result<const OrtApi*> open_ort_library(const fs::path& path) {
  // The handle is never closed: sessions and the environment live until the process ends,
  // and dlopen of an already loaded library only raises its count.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return make_error(load_failure("cannot load ONNX Runtime from " + path.string() + ": " +
                                   (reason != nullptr ? reason : "unknown error")));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    return make_error(load_failure(path.string() + " is not ONNX Runtime: it has no OrtGetApiBase"));
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) {
    const std::string version = base != nullptr ? base->GetVersionString() : "?";
    return make_error(load_failure("ONNX Runtime " + version + " at " + path.string() +
                                   " does not provide API version " +
                                   std::to_string(ORT_API_VERSION)));
  }
  return api;
}

Result<Ort::Env*> ort_environment() {
  static Mutex mutex;
  // Deliberately never destroyed: sessions owned by detached threads may outlive static
  // destruction at exit, and a session must never outlive its environment.
  static Ort::Env* environment GUARDED_BY(mutex) = nullptr;
  const MutexLock lock(mutex);
  if (environment != nullptr) return environment;

  std::optional<std::string> env_value;
  if (const char* value = std::getenv(kOrtDylibPathVar)) env_value = value;
  std::optional<fs::path> exe_dir;
  std::error_code error;
  if (fs::path exe = fs::read_symlink("/proc/self/exe", error); !error) exe_dir = exe.parent_path();

  Result<const OrtApi*> api = open_ort_library(ort_library_path(env_value, exe_dir));
  if (!api) return std::move(api).take_error();
  Ort::InitApi(*api);
  try {
    environment = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "vorn");  // NOLINT: see above
  } catch (const Ort::Exception& e) {
    return make_error(e.what());
  }
  return environment;
}

}  // namespace vorn
