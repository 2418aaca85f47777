#include "library/duplicates.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "db/sort_orders.h"
#include "library/thumbnail_cache.h"
#include "utils/logging.h"
#include "utils/sha256.h"

namespace vorn {
namespace fs = std::filesystem;

namespace {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The path key of each library folder, by id.
using FolderKeys = std::unordered_map<int64_t, std::string>;

// Hashing is the whole cost of a run over a warm cache (SHA-256 of one small JPEG per
// photo), so a few threads share it; more would only compete with the rest of the program.
constexpr unsigned kHashThreads = 4;

// The digest of the photo's thumbnail, made first when missing, or nothing when it cannot be
// had. The thumbnail is named from the stored mtime, not the file's: a photo changed on disk
// but not yet rescanned keeps its old thumbnail until the scanner has seen the change.
std::optional<std::string> thumbnail_digest(const fs::path& folder, const FileRecord& photo,
                                            const FolderKeys& library_folders) {
  const fs::path thumbnail = thumbnail_key(folder, photo.path, static_cast<uint64_t>(photo.mtime));
  const auto library_folder = library_folders.find(photo.folder_id);
  if (library_folder == library_folders.end() ||
      !ensure_library_thumbnail(library_folder->second, photo.path, thumbnail)) {
    return std::nullopt;
  }
  auto digest = file_sha256_hex(thumbnail);
  if (!digest) return std::nullopt;
  return std::move(digest).value();
}

// thumbnail_digest of every photo, index by index.
std::vector<std::optional<std::string>> thumbnail_digests(const fs::path& folder,
                                                          const std::vector<FileRecord>& photos,
                                                          const FolderKeys& library_folders) {
  std::vector<std::optional<std::string>> digests(photos.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < photos.size(); i = next++) {
      // An exception must not escape a helper thread (that would end the process); the photo
      // is left out like any other whose thumbnail cannot be had.
      try {
        digests[i] = thumbnail_digest(folder, photos[i], library_folders);
      } catch (...) {
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kHashThreads);
    for (unsigned k = 1; k < threads; ++k) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers only make the run slower
      }
    }
    work();
  }  // the helpers are joined here
  return digests;
}

}  // namespace

std::string unchecked_answer(std::size_t unchecked, std::size_t photos) {
  return fmt::format(
      "no duplicates among the {} photos checked, but {} of {} photos could not be checked "
      "(no thumbnail could be made or read)",
      photos - unchecked, unchecked, photos);
}

bool in_dup_scope(const FileRecord& photo, const DupScope& scope) {
  if (photo.folder_id != scope.folder_id) return false;
  const std::string& path = photo.path;
  if (!path.starts_with(scope.path)) return false;
  if (!scope.path.empty() && is_path_separator(scope.path.back())) return true;
  return path.size() > scope.path.size() && is_path_separator(path[scope.path.size()]);
}

DuplicateGroups keep_duplicate_groups(DigestMap digests) {
  DuplicateGroups groups;
  for (auto& [digest, photos] : digests) {
    if (photos.size() > 1) groups.push_back(std::move(photos));
  }
  return groups;
}

Result<DuplicateGroups> duplicates_worker(const fs::path& data_dir,
                                          const std::optional<DupScope>& scope, Database& db) {
  auto photos = db.get_all_photos();
  if (!photos) return std::move(photos).take_error();
  auto folder_keys = db.get_folder_keys();
  if (!folder_keys) return std::move(folder_keys).take_error();
  const FolderKeys library_folders(folder_keys->begin(), folder_keys->end());
  std::vector<FileRecord> kept;
  for (FileRecord& photo : *photos) {
    if (!scope || in_dup_scope(photo, *scope)) kept.push_back(std::move(photo));
  }
  const std::vector<std::optional<std::string>> digests =
      thumbnail_digests(thumbnail_dir(data_dir), kept, library_folders);
  DigestMap by_digest;
  std::size_t unchecked = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (digests[i]) {
      by_digest[*digests[i]].push_back(std::move(kept[i]));
    } else {
      ++unchecked;
    }
  }
  DuplicateGroups groups = keep_duplicate_groups(std::move(by_digest));
  // Photos were met in ascending id, so every group already is in ascending id.
  sort_duplicate_groups(groups);
  log_info(log_target::kVorn, "find_duplicates: {} duplicate groups", groups.size());
  if (unchecked != 0) {
    log_warn(log_target::kVorn, "find_duplicates: {} of {} photos could not be checked", unchecked,
             kept.size());
  }
  // "No duplicates" would claim more than was seen.
  if (groups.empty() && unchecked != 0) return make_error(unchecked_answer(unchecked, kept.size()));
  return groups;
}

}  // namespace vorn
