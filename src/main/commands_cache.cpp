// Bodies of the commands that reach the thumbnail cache. Both are thin jobs of the blocking
// pool: the worker does the work (and the logging) and its outcome is the answer.
#include "library/thumbnail_cache.h"
#include "library/thumbnail_requests.h"
#include "main/command_bodies.h"

namespace vorn {

namespace bodies {

Result<Json> get_thumbnail(const CommandCall& call) {
  return to_answer(thumbnail_worker(call.args.text("path"), call.state->data_dir));
}

Result<Json> clear_cache(const CommandCall& call) {
  return to_answer(clear_cache_worker(thumbnail_dir(call.state->data_dir)));
}

}  // namespace bodies

}  // namespace vorn
