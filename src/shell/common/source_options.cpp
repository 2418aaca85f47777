/*
 * Handles the source flags in two steps: add_source_flags() registers setters that only record the
 * values, and apply_source_options() puts them into effect once the command line has been read.
 */
#include "shell/common/source_options.h"

#include "update/update_check.h"
#include "utils/path_names.h"

namespace vorn {

// The setters keep a reference to `options`, which must outlive every use of `flags`.
void add_source_flags(FlagSetters& flags, SourceOptions& options) {
  flags["--model-files"] = [&options](std::string_view v) -> Result<void> {
    options.model_files = std::filesystem::path(v);
    return {};
  };
  flags["--mirrors"] = [&options](std::string_view v) -> Result<void> {
    // "a,,b," gives "a" and "b": an empty mirror address means nothing.
    options.mirrors.clear();
    // Each piece is copied into a string of its own, so the list does not depend on the argument
    // text.
    for (std::string_view mirror : non_empty_pieces(v, ',')) options.mirrors.emplace_back(mirror);
    return {};
  };
  flags["--manifest-url"] = [&options](std::string_view v) -> Result<void> {
    options.manifest_url = std::string(v);
    return {};
  };
}

std::string_view source_flags_usage() {
  return R"(  --model-files FILE   JSON array of {"name","size","sha256","url"} replacing the model file list
  --mirrors B1,B2,B3   download bases replacing the model mirrors (loopback http allowed)
  --manifest-url URL   update manifest address (loopback http allowed)
)";
}

Result<std::optional<ModelSource>> apply_source_options(const SourceOptions& options) {
  // The manifest address is set first and stays set even if the model source is refused below.
  if (options.manifest_url) {
    if (Result<void> set = set_update_manifest_url(*options.manifest_url); !set) {
      return make_error("--manifest-url: " + set.error());
    }
  }
  // "--mirrors ,," leaves an empty list and so counts as not given.
  if (!options.model_files && options.mirrors.empty()) return std::optional<ModelSource>();
  Result<ModelSource> replaced = model_source_override(options.model_files, options.mirrors);
  if (!replaced) return make_error("--model-files/--mirrors: " + replaced.error());
  return std::optional<ModelSource>(std::move(replaced).value());
}

}  // namespace vorn
