// Bodies of the diagnostic commands: the log panel's lines, the debug mode and the page's own
// reports. None of them writes a line naming the command: "get_logs" is polled every second
// and must not grow the log it reads.
#include "main/command_bodies.h"
#include "utils/logging.h"

namespace vorn {

void add_diagnostic_bodies(CommandBodies& bodies) {
  bodies.emplace("get_logs", ValueBody([](const CommandCall& call) -> Result<Json> {
                   return Json(get_logs(call.args.optional_unsigned("limit")));
                 }));
  bodies.emplace("set_debug_mode", ValueBody([](const CommandCall& call) {
                   Database& db = *call.state->db;
                   return to_answer(set_debug_mode(
                       call.args.truth("enabled"),
                       [&db](std::string_view value) { return db.set_setting("debug", value); }));
                 }));
  bodies.emplace("report_js_event", ValueBody([](const CommandCall& call) -> Result<Json> {
                   report_js_event(call.args.text("kind"), call.args.text("message"));
                   return Json(nullptr);
                 }));
  bodies.emplace("report_renderer", ValueBody([](const CommandCall& call) -> Result<Json> {
                   report_renderer(call.args.text("renderer"));
                   return Json(nullptr);
                 }));
}

}  // namespace vorn
