/*
 * Builds the server's options by giving read_flags() a table of setters that write into one local
 * DevserverOptions. The server's own flags come first, then the shared source flags are added to
 * the same table, and the first error from any setter ends the parse. The source values are only
 * stored here; apply_source_options() acts on them.
 */
#include "shell/loopback/devserver_options.h"

#include <charconv>
#include <string>

namespace vorn {

namespace {

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "80a" stops before the end, "-1" and "" do not parse,
  // "70000" parses but exceeds the range, and a number too large for `unsigned` sets `ec`. What
  // passes fits the cast below.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return make_error("--port needs a number from 0 to 65535, got \"" + std::string(text) + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<DevserverOptions> parse_devserver_options(const std::vector<std::string_view>& args) {
  DevserverOptions options;
  // The setters refer to the local `options`, so the table must not be kept beyond this function.
  FlagSetters flags = {
      {"--port",
       [&options](std::string_view v) -> Result<void> {
         auto port = parse_port(v);
         if (!port) return std::move(port).take_error();
         options.port = *port;
         return {};
       }},
      {"--data-dir", [&options](std::string_view v) -> Result<void> {
         options.data_dir = std::filesystem::path(v);
         return {};
       }},
      {"--model-dir", [&options](std::string_view v) -> Result<void> {
         options.model_dir = std::filesystem::path(v);
         return {};
       }},
      {"--dialog-answer", [&options](std::string_view v) -> Result<void> {
         // "--dialog-answer=" stores an empty text, which is not the same as an absent answer.
         options.dialog_answer = std::string(v);
         return {};
       }},
  };
  add_source_flags(flags, options.sources);
  Result<bool> help = read_flags(args, flags);
  if (!help) return std::move(help).take_error();
  // Help does not cut the reading short: "--help --port x" still fails on the port.
  options.show_help = *help;
  return options;
}

std::string devserver_usage() {
  // Written by hand apart from the source flags' lines, so a flag added to the table above needs
  // its line here too.
  return std::string(R"(usage: vorn-devserver [options]

Serves the VORN interface and its commands on 127.0.0.1 for tests and development. The first
line on standard output is "vorn-devserver http://127.0.0.1:PORT/?token=TOKEN"; every request
must carry the token.

  --port N             port to listen on; 0 (the default) picks a free one
  --data-dir DIR       data folder (library, thumbnail cache) instead of the per-user one
  --model-dir DIR      model folder instead of DIR/models of the data folder
  --dialog-answer PATH what the folder dialog returns; without it the dialog is cancelled
)") + std::string(source_flags_usage()) +
         "  --help               this text\n";
}

}  // namespace vorn
