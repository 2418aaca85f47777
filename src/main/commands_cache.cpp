// Bodies of the commands that reach the thumbnail cache. Both are thin: the blocking job does
// the work (and the logging) and its outcome is the answer.
#include "main/command_bodies.h"
#include "utils/thumbnail_cache.h"
#include "utils/thumbnail_requests.h"

namespace vorn {

namespace bodies {

void get_thumbnail(CommandCall call, Reply reply) {
  std::string path = call.args.text("path");
  std::filesystem::path data_dir = call.state->data_dir;
  call.runtime->spawn_blocking([reply, path = std::move(path), data_dir = std::move(data_dir)] {
    run_guarded("get_thumbnail", reply,
                [&] { reply(to_answer(thumbnail_worker(path, data_dir))); });
  });
}

void clear_cache(CommandCall call, Reply reply) {
  std::filesystem::path folder = thumbnail_dir(call.state->data_dir);
  call.runtime->spawn_blocking([reply, folder = std::move(folder)] {
    run_guarded("clear_cache", reply, [&] { reply(to_answer(clear_cache_worker(folder))); });
  });
}

}  // namespace bodies

}  // namespace vorn
