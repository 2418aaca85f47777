// The setup sequence: everything between program start and the first command. It resolves the
// folders, carries an older installation's library over, opens the library, applies the resets
// that stored version markers call for, opens the main window and builds AppState.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/model_source.h"
#include "main/app_config.h"
#include "main/app_state.h"
#include "main/shell.h"
#include "utils/result.h"
#include "utils/runtime.h"

namespace vorn {

// Values the stored version markers must hold; anything else triggers the matching reset.
inline constexpr std::string_view kEmbedVersion = "pooler-v1";
inline constexpr std::string_view kExposureRuleVersion = "over=0.20,under=0.20/160,eyes=0.11";

struct SetupOptions {
  // Replace the per-user folders (tests and the development server).
  std::optional<std::filesystem::path> data_dir;   // else app_data_dir of the environment
  std::optional<std::filesystem::path> model_dir;  // else app_model_dir of the data folder
  // "scheme://host[:port]" under which the shell serves the embedded pages; the error page of
  // the page-load guard is this origin's "/error.html".
  std::string app_origin;
  // The async runtime the background services run on; without one (tests of setup itself)
  // none of them is started.
  Runtime* runtime = nullptr;
  // The model files the downloader fetches and the engine loader verifies, and their download
  // bases; absent: the build's MODEL_FILES on MODEL_MIRRORS (vorn-devserver replaces them).
  std::optional<ModelSource> model_source;
};

// Runs setup once, before any command is answered. Opens the main window (the configuration's
// first window entry the shell does not create by itself) through the shell, with the
// hw_decode choice and the error page. Every error is fatal and its text is complete:
// "failed to init db: ..." when the library cannot be opened, "invalid error page url" for a
// bad origin, "Failed to setup app: ..." for the rest (a data folder whose path is not valid
// UTF-8 among them, refused before anything is created); the caller passes it to exit_fatal.
Result<std::shared_ptr<AppState>> setup_app(Shell& shell, const AppConfig& config,
                                            const SetupOptions& options);

}  // namespace vorn
