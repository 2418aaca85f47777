// Bodies of the commands that reach the desktop: showing a photo in the file manager, making
// it the wallpaper, and relaunching the program. None needs the state, so they work before
// setup has finished.
#include <optional>

#include "main/app_state.h"
#include "main/command_bodies.h"
#include "platform/relaunch.h"
#include "platform/reveal.h"
#include "platform/wallpaper.h"
#include "utils/logging.h"

namespace vorn {

namespace bodies {

Result<Json> reveal_in_folder(const CommandCall& call) {
  const std::string& path = call.args.text("path");
  log_info(log_target::kVorn, "reveal_in_folder {}", path);
  return to_answer(vorn::reveal_in_folder(path));
}

Result<Json> set_wallpaper(const CommandCall& call) {
  const std::string& path = call.args.text("path");
  log_info(log_target::kVorn, "set_wallpaper {}", path);
  return to_answer(vorn::set_wallpaper(path));
}

// Answers only when the relaunch could not happen; otherwise the process is replaced and the
// page's call stays pending until the new instance loads. Once setup has finished, the library
// file holds every write before the new instance opens it; before that, the new instance's
// setup opens the library as after a crash.
Result<Json> restart_app(const CommandCall& call) {
  log_info(log_target::kVorn, "restart_app");
  const std::optional<Database::FinalHold> library_held =
      call.state ? std::optional(call.state->db->checkpoint_for_exit()) : std::nullopt;
  return to_answer(relaunch());
}

}  // namespace bodies

}  // namespace vorn
