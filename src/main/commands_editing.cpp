// Bodies of the commands that read and edit a photo's tags, colour labels, rating and lens.
#include "main/command_bodies.h"

namespace vorn {

void add_editing_bodies(CommandBodies& bodies) {
  bodies.emplace("get_file_tags", ValueBody([](const CommandCall& call) {
                   return to_answer(call.state->db->get_file_tags(call.args.integer("fileId")));
                 }));
  bodies.emplace("get_all_tags", ValueBody([](const CommandCall& call) {
                   return to_answer(call.state->db->get_all_tags());
                 }));
  bodies.emplace("get_lens_list", ValueBody([](const CommandCall& call) {
                   return to_answer(call.state->db->get_lens_list());
                 }));
}

}  // namespace vorn
