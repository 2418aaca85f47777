// The command line of vorn-devserver, the loopback development server that tests and tools run
// in place of the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/source_options.h"
#include "utils/result.h"

namespace vorn {

struct DevserverOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> model_dir;
  // What the folder dialog answers; absent: the dialog is cancelled.
  std::optional<std::string> dialog_answer;
  // Replace the model files, their download bases and the update manifest for this run.
  SourceOptions sources;
  bool show_help = false;
};

// Reads "--flag VALUE" and "--flag=VALUE" arguments (argv[0] excluded). Fails with a text
// naming the flag for an unknown flag, a missing value or a port outside 0..65535.
Result<DevserverOptions> parse_devserver_options(const std::vector<std::string_view>& args);

// The --help text.
std::string devserver_usage();

}  // namespace vorn
