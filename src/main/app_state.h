// AppState: the one shared state every command receives. Setup fills it once; its cells are
// shared with the background tasks that hold clones of them. Fields of services that come
// later are added with those services.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/file_ops.h"

namespace vorn {

struct AppState {
  std::filesystem::path data_dir;
  std::filesystem::path model_dir;
  std::shared_ptr<Database> db;
  // Query word -> tag words, for the file-name search.
  std::map<std::string, std::vector<std::string>> tag_synonyms;
  std::shared_ptr<std::atomic<uint64_t>> queue_generation =
      std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> reject_running = std::make_shared<std::atomic<bool>>(false);
  // File removal as delete_files does it; tests replace it to inject failures.
  std::shared_ptr<FileOps> file_ops = system_file_ops();
};

}  // namespace vorn
