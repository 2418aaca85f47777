// Bodies of the commands that list and maintain the library's folders and photos.
#include "main/command_bodies.h"

namespace vorn {

void add_library_bodies(CommandBodies& bodies) {
  bodies.emplace("get_folders", ValueBody([](const CommandCall& call) {
                   return to_answer(call.state->db->get_folders());
                 }));
  bodies.emplace(
      "get_photos", ValueBody([](const CommandCall& call) {
        return to_answer(call.state->db->get_photos(call.args.optional_integer("folderId")));
      }));
}

}  // namespace vorn
