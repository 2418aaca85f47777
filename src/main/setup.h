// The setup sequence: everything between program start and the first command. It resolves the
// folders, carries an older installation's library over, opens the library, applies the resets
// that stored version markers call for, opens the main window and builds AppState.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One-time copy of the library of the older identifier's folder beside `data_dir`: runs while
// the data folder has no "db.sqlite" and the old folder has one. The database is copied as one
// consistent snapshot that appears only when complete, so a copy cut short is retried at the
// next start; then the old "cache" tree is copied. Never fails: problems are logged or skipped.
void migrate_legacy_data_dir(const std::filesystem::path& data_dir);

// Copies the tree below `source` into `dest` (created with its parents), replacing existing
// files. A symbolic link is copied as a file (the file it points to), never walked into as a
// folder. Stops at and returns the first file-system error; what was copied before stays.
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& dest);

// The stored hw_decode value as a hardware-acceleration policy: "1" always, "0" never, anything
// else (absent and unreadable included) the shell's default.
HardwareAcceleration hardware_acceleration_for(const std::optional<std::string>& hw_decode);
// "ALWAYS", "NEVER", or "" for the default (no policy set).
std::string_view hardware_acceleration_name(HardwareAcceleration acceleration);

// Query word -> tag words, for the file-name search.
std::map<std::string, std::vector<std::string>> build_tag_synonyms();

}  // namespace vorn
