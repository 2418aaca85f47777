// Bodies of the AI commands: search, custom tags, tagging runs and the engine's provider.
#include "main/command_bodies.h"

namespace vorn {

void add_ai_bodies(CommandBodies& bodies) {
  bodies.emplace("get_custom_tags", ValueBody([](const CommandCall& call) {
                   return to_answer(call.state->db->get_custom_tags());
                 }));
}

}  // namespace vorn
