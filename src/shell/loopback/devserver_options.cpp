#include "shell/loopback/devserver_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace vorn {

namespace {

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return make_error("--port needs a number from 0 to 65535, got \"" + std::string(text) + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

using Setter = std::function<Result<void>(DevserverOptions&, std::string_view)>;

const std::map<std::string_view, Setter>& value_flags() {
  static const std::map<std::string_view, Setter> flags = {
      {"--port",
       [](DevserverOptions& o, std::string_view v) -> Result<void> {
         auto port = parse_port(v);
         if (!port) return std::move(port).take_error();
         o.port = *port;
         return {};
       }},
      {"--data-dir", [](DevserverOptions& o, std::string_view v) -> Result<void> {
         o.data_dir = std::filesystem::path(v);
         return {};
       }},
      {"--model-dir", [](DevserverOptions& o, std::string_view v) -> Result<void> {
         o.model_dir = std::filesystem::path(v);
         return {};
       }},
      {"--dialog-answer", [](DevserverOptions& o, std::string_view v) -> Result<void> {
         o.dialog_answer = std::string(v);
         return {};
       }},
      {"--model-files", [](DevserverOptions& o, std::string_view v) -> Result<void> {
         o.model_files = std::filesystem::path(v);
         return {};
       }},
      {"--mirrors", [](DevserverOptions& o, std::string_view v) -> Result<void> {
         o.mirrors = split_list(v);
         return {};
       }},
      {"--manifest-url", [](DevserverOptions& o, std::string_view v) -> Result<void> {
         o.manifest_url = std::string(v);
         return {};
       }},
  };
  return flags;
}

}  // namespace

Result<DevserverOptions> parse_devserver_options(const std::vector<std::string_view>& args) {
  DevserverOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (flag == "--help" || flag == "-h") {
      options.show_help = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (const std::size_t equals = flag.find('='); equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    const auto setter = value_flags().find(flag);
    if (setter == value_flags().end()) {
      return make_error("unknown option \"" + std::string(flag) + "\" (see --help)");
    }
    if (!value) {
      if (i + 1 >= args.size()) return make_error(std::string(flag) + " needs a value");
      value = args[++i];
    }
    if (auto set = setter->second(options, *value); !set) return std::move(set).take_error();
  }
  return options;
}

std::string_view devserver_usage() {
  return R"(usage: vorn-devserver [options]

Serves the VORN interface and its commands on 127.0.0.1 for tests and development. The first
line on standard output is "vorn-devserver http://127.0.0.1:PORT/?token=TOKEN"; every request
must carry the token.

  --port N             port to listen on; 0 (the default) picks a free one
  --data-dir DIR       data folder (library, thumbnail cache) instead of the per-user one
  --model-dir DIR      model folder instead of DIR/models of the data folder
  --dialog-answer PATH what the folder dialog returns; without it the dialog is cancelled
  --model-files FILE   JSON array of {"name","size","sha256","url"} replacing the model file list
  --mirrors B1,B2,B3   download bases replacing the model mirrors (loopback http allowed)
  --manifest-url URL   update manifest address
  --help               this text
)";
}

}  // namespace vorn
