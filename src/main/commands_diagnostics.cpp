// Bodies of the diagnostic commands: the log panel's lines, the debug mode and the page's own
// reports. None of them writes a line naming the command: "get_logs" is polled every second
// and must not grow the log it reads.
#include "main/command_bodies.h"
#include "utils/logging.h"

namespace vorn {

namespace bodies {

Result<Json> get_logs(const CommandCall& call) {
  return Json(vorn::get_logs(call.args.optional_unsigned("limit")));
}

Result<Json> set_debug_mode(const CommandCall& call) {
  Database& db = *call.state->db;
  return to_answer(vorn::set_debug_mode(call.args.truth("enabled"), [&db](std::string_view value) {
    return db.set_setting("debug", value);
  }));
}

Result<Json> report_js_event(const CommandCall& call) {
  vorn::report_js_event(call.args.text("kind"), call.args.text("message"));
  return Json(nullptr);
}

Result<Json> report_renderer(const CommandCall& call) {
  vorn::report_renderer(call.args.text("renderer"));
  return Json(nullptr);
}

}  // namespace bodies

}  // namespace vorn
