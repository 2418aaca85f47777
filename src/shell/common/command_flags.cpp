/*
 * Walks the arguments once from left to right and hands each value to its flag's setter at once.
 * Setters that ran before an error have therefore already taken effect, and a repeated flag runs
 * its setter again.
 */
#include "shell/common/command_flags.h"

#include <optional>
#include <string>

namespace vorn {

Result<bool> read_flags(const std::vector<std::string_view>& args, const FlagSetters& flags) {
  bool show_help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (flag == "--help" || flag == "-h") {
      show_help = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const std::size_t equals = flag.find('='); equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    const auto setter = flags.find(flag);
    if (setter == flags.end()) {
      return make_error("unknown option \"" + std::string(flag) + "\" (see --help)");
    }
    if (!value) {
      if (i + 1 >= args.size()) return make_error(std::string(flag) + " needs a value");
      // The next argument is taken whatever it looks like: in "--port --help" the value is
      // "--help".
      value = args[++i];
    }
    if (auto set = setter->second(*value); !set) return std::move(set).take_error();
  }
  return show_help;
}

}  // namespace vorn
