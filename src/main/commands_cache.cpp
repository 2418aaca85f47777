// Bodies of the commands that reach the thumbnail cache. Both are thin jobs of the blocking
// pool: the worker does the work (and the logging) and its outcome is the answer.
#include "library/thumbnail_cache.h"
#include "library/thumbnail_requests.h"
#include "main/command_bodies.h"

namespace vorn {

namespace bodies {

Result<Json> get_thumbnail(const CommandCall& call) {
  Result<std::vector<std::pair<int64_t, std::string>>> folders = call.state->db->get_folder_keys();
  if (!folders) return std::move(folders).take_error();
  std::vector<std::string> keys;
  keys.reserve(folders->size());
  for (auto& [id, key] : *folders) keys.push_back(std::move(key));
  return to_answer(library_thumbnail_worker(call.args.text("path"), call.state->data_dir, keys));
}

Result<Json> clear_cache(const CommandCall& call) {
  return to_answer(clear_cache_worker(thumbnail_dir(call.state->data_dir)));
}

}  // namespace bodies

}  // namespace vorn
