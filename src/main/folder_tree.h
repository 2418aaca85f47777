// The folder tree of the side panel: one root per library folder, its subdirectories read
// from disk, and per node the number of the folder's indexed photos anywhere below it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

// Deepest level of nodes below a root; deeper directories have no node, but their photos
// still count in every ancestor that has one.
inline constexpr int kFolderTreeMaxDepth = 12;

struct FolderTreeNode {
  std::string name;  // a root: the folder's display path; else the directory's own name
  std::string path;  // a root: the folder's display path; else the parent's path + "/" + name
  int64_t root_id = 0;
  uint64_t count = 0;
  std::vector<FolderTreeNode> children;  // sorted by name, byte-wise
};

// {"name", "path", "root_id", "count", "children"} in this order; children always present.
void to_json(Json& json, const FolderTreeNode& node);

// The subdirectory nodes of `dir`, `depth` being the level of `dir` below its root (0 for the
// root itself), each with its own subtree and a count of 0. Directories whose name begins
// with "." are left out with everything below them; links are never followed. A directory
// that cannot be listed has no children; entries that fail while listing are skipped.
std::vector<FolderTreeNode> build_folder_subtree(const std::filesystem::path& dir, int depth,
                                                 int64_t root_id);

// Sets `count` on `node` and every descendant: the number of `path_keys` (the keys of the
// node's library folder) that lie below the node's directory, at any depth.
void count_tree_photos(FolderTreeNode& node, const std::vector<std::string>& path_keys);

// One root per library folder, in Database::get_folders order. The first database failure
// is the answer: no partial tree.
Result<std::vector<FolderTreeNode>> build_folder_tree(Database& db);

}  // namespace vorn
