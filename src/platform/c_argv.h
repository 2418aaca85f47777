// An argument vector in the form exec and spawn calls take.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Pointers into `argv`'s strings followed by the closing null; valid while `argv` lives
// unchanged. The calls take char* but never write through it.
inline std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace vorn
