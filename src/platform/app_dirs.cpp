/*
 * Turns two environment values into folder paths by working on the path text alone, without
 * touching the disk. Reading the environment is kept apart from the derivation, so each folder
 * depends only on the arguments passed in.
 */
#include "platform/app_dirs.h"

#include <cstdlib>

namespace vorn {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<fs::path> absolute_dir(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

AppDirsEnv read_app_dirs_env() { return {env_value("XDG_DATA_HOME"), env_value("HOME")}; }

std::optional<fs::path> user_data_root(const AppDirsEnv& env) {
  // With XDG_DATA_HOME "data" and HOME "/home/u", the relative value is passed over and the result
  // is "/home/u/.local/share".
  if (auto xdg = absolute_dir(env.xdg_data_home)) return xdg;
  if (auto home = absolute_dir(env.home)) return *home / ".local" / "share";
  return std::nullopt;
}

fs::path app_data_dir(const AppDirsEnv& env) {
  if (auto root = user_data_root(env)) return *root / kAppIdentifier;
  return ".";
}

std::optional<fs::path> legacy_data_dir(const fs::path& data_dir) {
  // A bare relative name such as "data" has no parent path either.
  if (!data_dir.has_parent_path()) return std::nullopt;
  fs::path legacy = data_dir.parent_path() / kLegacyAppIdentifier;
  if (legacy.lexically_normal() == data_dir.lexically_normal()) return std::nullopt;
  return legacy;
}

fs::path app_model_dir(const fs::path& data_dir) { return data_dir / "models"; }

}  // namespace vorn
