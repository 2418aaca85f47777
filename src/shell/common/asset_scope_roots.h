// The folders the shells' local-file route may serve, as the configuration's asset scope lists
// them, resolved against the running program's state.
#pragma once

#include <filesystem>
#include <vector>

#include "main/app_config.h"
#include "main/app_state.h"

namespace vorn {

// The thumbnail cache (data folder's "cache/thumbnails") and the library folders' paths (their
// path keys: absolute, read without the per-folder photo counts). Empty when the asset protocol
// is disabled or `state` is null; a failed folder read is logged and leaves those roots out.
std::vector<std::filesystem::path> asset_scope_roots(const SecurityConfig& security,
                                                     const AppState* state);

}  // namespace vorn
