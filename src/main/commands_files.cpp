// Bodies of the commands that act on photo files outside the library or on the system, and
// of the two settings commands.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "main/command_bodies.h"
#include "platform/export_copy.h"
#include "platform/file_ops.h"
#include "platform/place_beneath.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

bool is_existing_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Each library folder's path key by its id: a photo's file is reached only beneath its own.
using FolderKeys = std::unordered_map<int64_t, std::string>;

Result<FolderKeys> folder_keys_by_id(Database& db) {
  Result<std::vector<std::pair<int64_t, std::string>>> keys = db.get_folder_keys();
  if (!keys) return std::move(keys).take_error();
  return FolderKeys(keys->begin(), keys->end());
}

// The photo's folder key; empty (which no path lies beneath) for a folder gone meanwhile.
const std::string& folder_key_of(const FolderKeys& folders, const FileRecord& photo) {
  static const std::string none;
  const auto folder = folders.find(photo.folder_id);
  return folder != folders.end() ? folder->second : none;
}

}  // namespace

namespace bodies {

// Copies the photos into the folder one after another under free names; a photo whose file is
// missing or fails to copy is a warning, a library failure ends the command. A destination
// that refuses the permission bits or times refuses them for every photo, so that is said
// once per export.
Result<Json> export_files(const CommandCall& call) {
  const std::vector<int64_t>& file_ids = call.args.integers("fileIds");
  const std::string& dest_dir = call.args.text("destDir");
  if (file_ids.empty()) return make_error(std::string(kNoFilesSelected));
  Result<ExportFolder> folder = ExportFolder::open(dest_dir);
  if (!folder) return make_error("destination is not a folder: " + quoted_text(dest_dir));
  if (const std::size_t removed = folder->remove_leftovers(); removed != 0) {
    log_info(log_target::kVorn, "export: removed {} partial copies of an interrupted export in {}",
             removed, dest_dir);
  }
  Database& db = *call.state->db;
  FileOps& files = *call.state->file_ops;
  Result<FolderKeys> folders = folder_keys_by_id(db);
  if (!folders) return std::move(folders).take_error();
  uint64_t copied = 0;
  bool metadata_refusal_told = false;
  // A repeated id is one photo, copied once: a list of one id repeated would otherwise write
  // as many copies as the call has room for.
  std::unordered_set<int64_t> handled;
  for (int64_t file_id : file_ids) {
    if (!handled.insert(file_id).second) continue;
    Result<std::optional<FileRecord>> photo = db.get_photo(file_id);
    if (!photo) return std::move(photo).take_error();
    if (!photo.value()) return make_error("file not found");
    const std::string& source = (*photo)->path;
    auto [place, refused] = PlaceBeneath::open(folder_key_of(*folders, **photo), source);
    if (refused && !names_nothing(refused)) {
      log_warn(log_target::kVorn, "export: refused {}: {}", source, refused.message());
      continue;
    }
    if (refused || !is_existing_regular_file(place.path_through_folder())) {
      log_warn(log_target::kVorn, "export: source missing: {}", source);
      continue;
    }
    Result<ExportedCopy> written =
        folder->copy_in(place.path_through_folder(), (*photo)->filename, files);
    if (!written) {
      log_warn(log_target::kVorn, "export: copy failed for {}: {}", source, written.error());
      continue;
    }
    if (!written->metadata_error.empty() && !metadata_refusal_told) {
      metadata_refusal_told = true;
      log_warn(log_target::kVorn, "export: {} keeps the copies without their {}", dest_dir,
               written->metadata_error);
    }
    ++copied;
  }
  log_info(log_target::kVorn, "export_files: copied {} files to {}", copied, dest_dir);
  return Json(copied);
}

// Removes the photos' files and then their rows. A row goes only once its file is gone (removed
// now or already absent): a file that stays on disk keeps its tags, rating and labels instead
// of coming back as a new photo at the next scan. Answers how many photos were removed.
Result<Json> delete_files(const CommandCall& call) {
  const std::vector<int64_t>& file_ids = call.args.integers("fileIds");
  if (file_ids.empty()) return make_error(std::string(kNoFilesSelected));
  Database& db = *call.state->db;
  FileOps& files = *call.state->file_ops;
  // One read for the whole list: a lookup per id made a long list of unknown ids take the
  // command thread for many seconds. Unknown ids simply have no record.
  Result<std::vector<FileRecord>> photos = db.get_photos_by_ids(file_ids);
  if (!photos) return std::move(photos).take_error();
  Result<FolderKeys> folders = folder_keys_by_id(db);
  if (!folders) return std::move(folders).take_error();
  std::unordered_set<int64_t> handled;  // a repeated id is one photo
  std::vector<int64_t> gone;
  for (const FileRecord& photo : *photos) {
    if (!handled.insert(photo.id).second) continue;
    const std::string& path = photo.path;
    const std::string& folder_key = folder_key_of(*folders, photo);
    const std::error_code failed = files.remove_file(folder_key, path);
    if (failed && failed != std::errc::no_such_file_or_directory) {
      log_warn(log_target::kVorn, "delete: remove failed for {}: {}", path, failed.message());
    }
    if (failed && !files.is_absent(folder_key, path)) continue;
    gone.push_back(photo.id);
  }
  // The rows in one write: a commit per row made a large selection take minutes.
  if (Result<void> deleted = db.delete_files(gone); !deleted) {
    return std::move(deleted).take_error();
  }
  const uint64_t removed = gone.size();
  log_info(log_target::kVorn, "delete_files: removed {} files", removed);
  return Json(removed);
}

Result<Json> get_setting(const CommandCall& call) {
  return to_answer(call.state->db->get_setting(call.args.text("key")));
}

Result<Json> set_setting(const CommandCall& call) {
  const std::string& key = call.args.text("key");
  const std::string& value = call.args.text("value");
  log_info(log_target::kVorn, "set_setting {}={}", key, value);
  return to_answer(call.state->db->set_setting(key, value));
}

}  // namespace bodies

}  // namespace vorn
