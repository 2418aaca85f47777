#include "main/folder_tree.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "db/sort_orders.h"
#include "utils/path_key.h"

namespace vorn {

namespace fs = std::filesystem;

void to_json(Json& json, const FolderTreeNode& node) {
  json = Json::object();
  json["name"] = node.name;
  json["path"] = node.path;
  json["root_id"] = node.root_id;
  json["count"] = node.count;
  json["children"] = Json::array();
  for (const FolderTreeNode& child : node.children) json["children"].push_back(Json(child));
}

std::vector<FolderTreeNode> build_folder_subtree(const fs::path& dir, int depth, int64_t root_id) {
  std::vector<FolderTreeNode> nodes;
  if (depth >= kFolderTreeMaxDepth) return nodes;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return nodes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The entry's own type: a link to a directory is not a node, so a link loop can never
    // make the tree endless.
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec) || type_ec) continue;
    std::string name = path_to_text(it->path().filename());
    if (name.starts_with('.')) continue;
    const fs::path child_path = dir / it->path().filename();
    nodes.push_back({.name = std::move(name),
                     .path = path_to_text(child_path),
                     .root_id = root_id,
                     .count = 0,
                     .children = build_folder_subtree(child_path, depth + 1, root_id)});
  }
  sort_tree_nodes(nodes);
  return nodes;
}

namespace {

// Counts by binary search over the sorted keys: the keys below a directory are one
// contiguous range of the sorted list, so a node costs two searches instead of a pass over
// every photo of the folder.
void count_sorted(FolderTreeNode& node, const std::vector<std::string>& sorted_keys) {
  std::string prefix = normalize_path(fs::path(node.path));
  if (!prefix.ends_with('/')) prefix += '/';
  std::string past_prefix = prefix;
  past_prefix.back() = '/' + 1;  // the least text above every text that starts with `prefix`
  const auto first = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), prefix);
  const auto last = std::lower_bound(first, sorted_keys.end(), past_prefix);
  node.count = static_cast<uint64_t>(last - first);
  for (FolderTreeNode& child : node.children) count_sorted(child, sorted_keys);
}

}  // namespace

void count_tree_photos(FolderTreeNode& node, const std::vector<std::string>& path_keys) {
  // The library lists a folder's keys from an index in this order already.
  if (std::is_sorted(path_keys.begin(), path_keys.end())) return count_sorted(node, path_keys);
  std::vector<std::string> sorted_keys = path_keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  count_sorted(node, sorted_keys);
}

Result<std::vector<FolderTreeNode>> build_folder_tree(Database& db) {
  auto folders = db.get_folders();
  if (!folders) return std::move(folders).take_error();
  std::vector<FolderTreeNode> roots;
  roots.reserve(folders->size());
  for (const FolderRecord& folder : *folders) {
    auto keys = db.get_folder_file_paths(folder.id);
    if (!keys) return std::move(keys).take_error();
    FolderTreeNode root{.name = folder.path,
                        .path = folder.path,
                        .root_id = folder.id,
                        .count = 0,
                        .children = build_folder_subtree(fs::path(folder.path), 0, folder.id)};
    count_tree_photos(root, *keys);
    roots.push_back(std::move(root));
  }
  return roots;
}

}  // namespace vorn
