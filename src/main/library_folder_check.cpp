#include "main/library_folder_check.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "scanner/path_key.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> components(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('/', start), key.size());
    if (end > start) parts.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool starts_with(const std::vector<std::string_view>& parts,
                 const std::vector<std::string_view>& prefix) {
  return prefix.size() <= parts.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

bool has_dot_component(std::string_view path) {
  for (std::string_view part : components(path)) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

bool is_directory(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(fs::status(fs::path(path), ec)) && !ec;
}

std::string overlap_text(FolderOverlap overlap, const std::string& other) {
  const char* how = overlap == FolderOverlap::kInside     ? "it lies inside it"
                    : overlap == FolderOverlap::kContains ? "it contains it"
                                                          : "it is the same folder";
  return "Folder overlaps the library folder " + other + ": " + how;
}

}  // namespace

FolderOverlap folder_overlap(std::string_view candidate, std::string_view existing) {
  const auto mine = components(candidate);
  const auto theirs = components(existing);
  if (mine == theirs) return FolderOverlap::kSame;
  if (starts_with(mine, theirs)) return FolderOverlap::kInside;
  if (starts_with(theirs, mine)) return FolderOverlap::kContains;
  return FolderOverlap::kNone;
}

Result<void> check_folder_to_add(std::string_view path, Database& db) {
  // A NUL ends the path for the system, so the folder checked would not be the one stored.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return make_error(std::string(kNotADirectory));
  }
  // A relative path names a different folder for every working directory of the program.
  if (!path.starts_with('/')) return make_error("Path must be absolute");
  // Keys keep "." and ".." as written, so such a spelling would slip past the overlap check.
  if (has_dot_component(path)) {
    return make_error("Path must not contain \".\" or \"..\" components");
  }
  if (!is_directory(path)) return make_error(std::string(kNotADirectory));
  const std::string key = normalize_path(fs::path(path));
  if (components(key).empty()) {
    return make_error("The file system root cannot be a library folder");
  }

  auto folders = db.get_folders();
  if (!folders) return std::move(folders).take_error();
  auto keys = db.get_folder_keys();
  if (!keys) return std::move(keys).take_error();
  for (const auto& [id, existing] : *keys) {
    if (existing == key) continue;  // the same folder again: it is rescanned
    const FolderOverlap overlap = folder_overlap(key, existing);
    if (overlap == FolderOverlap::kNone) continue;
    std::string shown = existing;
    for (const FolderRecord& folder : *folders) {
      if (folder.id == id) shown = folder.path;
    }
    return make_error(overlap_text(overlap, shown));
  }
  return {};
}

}  // namespace vorn
