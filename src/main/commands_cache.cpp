// Bodies of the commands that reach the thumbnail cache. Both are thin jobs of the thumbnails'
// lane: the worker does the work (and the logging) and its outcome is the answer.
#include "library/photo_reading.h"
#include "library/thumbnail_cache.h"
#include "library/thumbnail_requests.h"
#include "main/command_bodies.h"

namespace vorn {

namespace bodies {

Result<Json> get_thumbnail(const CommandCall& call) {
  Result<std::vector<std::string>> folders = library_folder_keys(*call.state->db);
  if (!folders) return std::move(folders).take_error();
  return to_answer(library_thumbnail_worker(call.args.text("path"), call.state->data_dir, *folders,
                                            *call.state->thumbnail_requests));
}

Result<Json> clear_cache(const CommandCall& call) {
  return to_answer(clear_cache_worker(thumbnail_dir(call.state->data_dir)));
}

}  // namespace bodies

}  // namespace vorn
