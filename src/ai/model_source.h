// Which model files a download pass fetches and from where: the build's MODEL_FILES and
// MODEL_MIRRORS, or the replacement vorn-devserver was started with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_files.h"
#include "utils/result.h"

namespace vorn {

struct ModelSource {
  std::vector<ModelFile> files;      // in the order they are verified and downloaded
  std::vector<std::string> mirrors;  // bases without a trailing "/", in the order tried
  std::string url_base;              // the base every file's url is written with
  // Loopback http bases and addresses besides https: only a development replacement has them.
  bool allow_loopback_http = false;
};

// MODEL_FILES on MODEL_MIRRORS, https only.
ModelSource default_model_source();

// The address of `file` on `base`: its url with the leading url_base swapped for `base`; a
// url that does not begin with url_base is kept unchanged.
std::string model_address(const ModelSource& source, const ModelFile& file, std::string_view base);

// True when the host of `base` ends in ".invalid", a name reserved never to resolve: such a base
// is a placeholder, and asking it would only cost a failed name lookup for every request.
bool is_placeholder_base(std::string_view base);

// The files of a --model-files text: a non-empty JSON array of objects with a string "name"
// (a plain file name: no "/", not "." or ".."), an unsigned "size", a string "sha256" (64 hex
// digits, or empty to check the size only) and a string "url" (https or loopback http). The
// error names the row and the field at fault; a text beyond the outside-JSON limits (1 MiB,
// nesting, members) is refused as "model files: the list is REASON".
Result<std::vector<ModelFile>> parse_model_files_json(std::string_view text);

// The development replacement: the files read from `model_files_path` when given (their urls
// written with the first of the effective mirrors), `mirrors` in place of MODEL_MIRRORS when
// not empty (each https or loopback http, without a trailing "/"). Loopback http is allowed.
Result<ModelSource> model_source_override(
    const std::optional<std::filesystem::path>& model_files_path,
    const std::vector<std::string>& mirrors);

}  // namespace vorn
