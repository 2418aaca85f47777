// The per-user application folders on Linux: the data folder (library, thumbnail cache and
// models), the folder an older installation used, and the model folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

inline constexpr char kAppIdentifier[] = "com.vorn.desktop";
inline constexpr char kLegacyAppIdentifier[] = "com.lumafold.demo";
// The library's file in the data folder (and in the older identifier's).
inline constexpr char kDbFileName[] = "db.sqlite";

// The environment values the folders are derived from; absent when unset.
struct AppDirsEnv {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
};

// Reads XDG_DATA_HOME and HOME from the process environment.
AppDirsEnv read_app_dirs_env();

// The user's data root: $XDG_DATA_HOME, else $HOME/.local/share. An empty or relative value
// counts as unset, as the XDG base-directory rules say; absent when neither gives a root.
std::optional<std::filesystem::path> user_data_root(const AppDirsEnv& env);

// The data root joined with the application identifier, else "." (the working directory).
std::filesystem::path app_data_dir(const AppDirsEnv& env);

// The older identifier's folder beside the data folder; absent when the data folder has no
// parent (".") or the two would be the same folder.
std::optional<std::filesystem::path> legacy_data_dir(const std::filesystem::path& data_dir);

// The data folder's "models".
std::filesystem::path app_model_dir(const std::filesystem::path& data_dir);

}  // namespace vorn
