// The ONNX Runtime library of this process: found, loaded and initialised once, at the first
// session build, and then shared by every session together with one process-wide environment.
//
// The library is not linked: it is loaded with dlopen from ORT_DYLIB_PATH, or from
// "libonnxruntime.so" beside the executable when the variable is unset or empty. A library
// that is missing or unusable is an error value, never an abort: the program keeps running
// without its AI features and a later load may try again.
//
// Include this header (never onnxruntime_cxx_api.h directly): the C++ API must be compiled with
// ORT_API_MANUAL_INIT in every translation unit, or it would need the library at link time.
#pragma once

#ifndef ORT_API_MANUAL_INIT
#define ORT_API_MANUAL_INIT
#endif
#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.h"

namespace vorn {

// ORT_DYLIB_PATH when it is set and not empty, else libonnxruntime.so in exe_dir (the
// executable's folder), or the plain name when that folder is unknown.
std::filesystem::path ort_library_path(const std::optional<std::string>& env_value,
                                       const std::optional<std::filesystem::path>& exe_dir);

// Loads the library at `path` and hands out its API table of the version these headers were
// written for. Does not touch the process-wide state. Errors name the path and say what is
// wrong: the library cannot be loaded, has no OrtGetApiBase, or lacks the API version.
Result<const OrtApi*> open_ort_library(const std::filesystem::path& path);

// The process-wide environment. The first successful call loads the library from
// ort_library_path() of this process, initialises the C++ API with it and creates the
// environment; later calls return the same environment. A failure is not remembered, so a
// later call tries again (for example after the library was put in place). Thread-safe.
Result<Ort::Env*> ort_environment();

}  // namespace vorn
