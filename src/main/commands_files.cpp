// Bodies of the commands that act on photo files outside the library or on the system, and
// of the two settings commands.
#include "main/command_bodies.h"
#include "main/logging.h"

namespace vorn {

void add_file_bodies(CommandBodies& bodies) {
  bodies.emplace("get_setting", ValueBody([](const CommandCall& call) {
                   return to_answer(call.state->db->get_setting(call.args.text("key")));
                 }));
  bodies.emplace("set_setting", ValueBody([](const CommandCall& call) {
                   const std::string& key = call.args.text("key");
                   const std::string& value = call.args.text("value");
                   log_info(log_target::kVorn, "set_setting {}={}", key, value);
                   return to_answer(call.state->db->set_setting(key, value));
                 }));
}

}  // namespace vorn
