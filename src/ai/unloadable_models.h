// What follows when the engine cannot be built from model files that passed their checks. The
// file at fault (named by the engine's error) is read in full once more: content that no longer
// matches its digest (a disk fault under a remembered state) is set aside and downloaded again;
// content that matches yet does not load is set aside and downloaded again once only, ever, so
// a file the runtime cannot use is never fetched over and over.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_files.h"

namespace vorn {

class UnloadableModels {
 public:
  // `files`: the rows the engine is built from. `runtime_ready`: whether ONNX Runtime itself
  // starts, so a missing runtime is never blamed on a model file.
  UnloadableModels(std::vector<ModelFile> files, std::function<bool()> runtime_ready);

  // Takes the error of a failed engine build over model_dir. True when a file was set aside
  // (set_aside_model_file) and a download pass must fetch it again; logs an error line either
  // way when a file is at fault. Errors that name no file (a refused verification, a missing
  // runtime) give false and change nothing. A file whose content no longer matches is set aside
  // at most once per process; one that matches, once per content ever.
  bool after_failed_build(const std::filesystem::path& model_dir, std::string_view error);

 private:
  std::vector<ModelFile> files_;
  std::function<bool()> runtime_ready_;
  std::mutex mutex_;
  std::set<std::string> set_aside_;
};

}  // namespace vorn
