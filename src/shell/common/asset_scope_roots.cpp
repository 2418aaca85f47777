/*
 * Maps each entry of the configured asset scope to folder paths, reading the library's folders
 * through the database at each call. The paths are returned as stored, not canonical, so they need
 * canonical_scope_roots() before is_inside_scope() can compare them.
 */
#include "shell/common/asset_scope_roots.h"

#include "utils/logging.h"

namespace vorn {

std::vector<std::filesystem::path> asset_scope_roots(const SecurityConfig& security,
                                                     const AppState* state) {
  std::vector<std::filesystem::path> roots;
  if (!security.asset_protocol_enabled || state == nullptr) return roots;
  for (const AssetScopeEntry entry : security.asset_scope) {
    if (entry == AssetScopeEntry::kThumbnailCache) {
      roots.push_back(state->data_dir / "cache" / "thumbnails");
    } else if (entry == AssetScopeEntry::kLibraryFolders && state->db) {
      auto folders = state->db->get_folder_keys();
      if (!folders) {
        // A failed read costs only the library roots: the loop goes on, so a thumbnail cache entry
        // listed later still counts.
        log_warn(log_target::kVorn, "asset scope: cannot read the library folders: {}",
                 folders.error());
        continue;
      }
      for (const auto& [folder_id, key] : *folders) roots.emplace_back(key);
    }
  }
  return roots;
}

}  // namespace vorn
