// The flags that replace where the program fetches from: the model files and their download
// bases, and the update manifest. Tests and development point them at loopback servers (or a
// loopback port where nothing listens), so that nothing leaves the machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_source.h"
#include "shell/common/command_flags.h"
#include "utils/result.h"

namespace vorn {

struct SourceOptions {
  std::optional<std::filesystem::path> model_files;  // JSON array of {name, size, sha256, url}
  std::vector<std::string> mirrors;                  // download bases, in order
  std::optional<std::string> manifest_url;
};

// Adds --model-files, --mirrors and --manifest-url, written into `options`.
void add_source_flags(FlagSetters& flags, SourceOptions& options);

// Their lines of a --help text.
std::string_view source_flags_usage();

// Sets the update manifest address when one was given, and answers the model source replacing
// the built-in one (none when neither model flag was given). Fails naming the flag whose value
// is refused.
Result<std::optional<ModelSource>> apply_source_options(const SourceOptions& options);

}  // namespace vorn
