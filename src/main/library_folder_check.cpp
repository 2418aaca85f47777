#include "main/library_folder_check.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "utils/mutex.h"
#include "utils/path_key.h"
#include "utils/path_names.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool has_leading_parts(const std::vector<std::string_view>& parts,
                       const std::vector<std::string_view>& prefix) {
  return prefix.size() <= parts.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

bool has_dot_component(std::string_view path) {
  for (std::string_view part : path_components(path)) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

bool is_directory(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(fs::status(fs::path(path), ec)) && !ec;
}

// Where `path` leads once links are resolved; as written when that fails (a folder on a
// drive that is not connected still counts where it was).
std::string resolved(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : real.string();
}

bool is_at_or_inside(std::string_view folder, std::string_view dir) {
  const FolderOverlap overlap = folder_overlap(folder, dir);
  return overlap == FolderOverlap::kSame || overlap == FolderOverlap::kInside;
}

std::string overlap_text(FolderOverlap overlap, const std::string& other) {
  const char* how = overlap == FolderOverlap::kInside     ? "it lies inside it"
                    : overlap == FolderOverlap::kContains ? "it contains it"
                                                          : "it is the same folder";
  return "Folder overlaps the library folder " + other + ": " + how;
}

}  // namespace

FolderOverlap folder_overlap(std::string_view candidate, std::string_view existing) {
  const auto mine = path_components(candidate);
  const auto theirs = path_components(existing);
  if (mine == theirs) return FolderOverlap::kSame;
  if (has_leading_parts(mine, theirs)) return FolderOverlap::kInside;
  if (has_leading_parts(theirs, mine)) return FolderOverlap::kContains;
  return FolderOverlap::kNone;
}

Result<bool> check_folder_to_add(std::string_view path, const fs::path& data_dir, Database& db) {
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
  std::error_code ec;
  const std::string real = fs::canonical(fs::path(path), ec).string();
  if (ec) return make_error(std::string(kNotADirectory));  // gone since the check above
  if (path_components(key).empty() || path_components(real).empty()) {
    return make_error("The file system root cannot be a library folder");
  }
  for (std::string_view system : {"/proc", "/sys", "/dev"}) {
    if (is_at_or_inside(real, system)) return make_error(std::string(kSystemFolder));
  }
  if (!data_dir.empty() && is_at_or_inside(real, resolved(data_dir.string()))) {
    return make_error(std::string(kDataFolder));
  }

  auto folders = db.get_folders();
  if (!folders) return std::move(folders).take_error();
  auto keys = db.get_folder_keys();
  if (!keys) return std::move(keys).take_error();
  for (const auto& [id, existing] : *keys) {
    if (existing == key) return true;  // the same folder again: it is rescanned
  }
  for (const auto& [id, existing] : *keys) {
    FolderOverlap overlap = folder_overlap(key, existing);
    if (overlap == FolderOverlap::kNone) overlap = folder_overlap(real, resolved(existing));
    if (overlap == FolderOverlap::kNone) continue;
    std::string shown = existing;
    for (const FolderRecord& folder : *folders) {
      if (folder.id == id) shown = folder.path;
    }
    return make_error(overlap_text(overlap, shown));
  }
  return false;
}

Result<RegisteredFolder> register_library_folder(std::string_view path, const fs::path& data_dir,
                                                 Database& db) {
  // Guards no field: it makes the overlap check and the insert one step against other adds.
  static Mutex registering;
  const MutexLock lock(registering);
  auto known = check_folder_to_add(path, data_dir, db);
  if (!known) return std::move(known).take_error();
  auto id = db.insert_folder(path);
  if (!id) return std::move(id).take_error();
  return RegisteredFolder{.id = *id, .is_new = !*known};
}

}  // namespace vorn
