// The body of "check_update". Hashing the executable and waiting up to 8 seconds for the
// manifest are blocking work, so they run as a job of the blocking pool, never on a runtime
// thread; the answer is always an UpdateCheckResult, never an error.
#include "main/command_bodies.h"
#include "update/update_check.h"

namespace vorn {

namespace bodies {

void check_update(CommandCall call, Reply reply) {
  call.runtime->spawn_blocking([reply] {
    run_guarded("check_update", reply, [&] {
      reply(update_check_json(vorn::check_update(default_update_check_options())));
    });
  });
}

}  // namespace bodies

}  // namespace vorn
