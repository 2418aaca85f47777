// The body of "check_update". Hashing the executable and waiting up to 8 seconds for the
// manifest are blocking work, which is why the command is a job of the update checks' own lane
// and never runs on a runtime thread, nor holds a thread thumbnails or searches wait for; the
// answer is always an UpdateCheckResult, never an error.
#include "main/command_bodies.h"
#include "update/update_check.h"

namespace vorn {

namespace bodies {

Result<Json> check_update(const CommandCall&) {
  return update_check_json(vorn::check_update(default_update_check_options()));
}

}  // namespace bodies

}  // namespace vorn
