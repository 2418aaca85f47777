#include "scanner/folder_scanner.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "utils/ascii_text.h"
#include "utils/logging.h"
#include "utils/path_key.h"
#include "utils/unix_time.h"
#include "utils/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// True when `key` is `dir_key` or a path below it.
bool lies_under(std::string_view key, std::string_view dir_key) {
  if (!key.starts_with(dir_key)) return false;
  return key.size() == dir_key.size() || dir_key.ends_with('/') || key[dir_key.size()] == '/';
}

// The keys at which the walk would meet the data folder: its own, and where it lies below the
// root when the root is reached through a link (the walk enters a root link).
std::vector<std::string> data_dir_keys(const fs::path& root, const fs::path& data_dir) {
  std::vector<std::string> keys;
  if (data_dir.empty()) return keys;
  keys.push_back(normalize_path(data_dir));
  std::error_code root_error;
  std::error_code data_error;
  const fs::path real_root = fs::weakly_canonical(root, root_error);
  const fs::path real_data = fs::weakly_canonical(data_dir, data_error);
  if (root_error || data_error) return keys;
  const fs::path relative = real_data.lexically_relative(real_root);
  if (relative.empty() || *relative.begin() == "..") return keys;
  keys.push_back(normalize_path(relative == "." ? root : root / relative));
  return keys;
}

// True when `key` lies at or below one of `unreadable`: such a file may well still exist, the
// walk just could not see it, so its row must not be deleted.
bool lies_under_any(const std::string& key, const std::unordered_set<std::string>& unreadable) {
  if (unreadable.contains(key)) return true;
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    // "/x" lies under both "" and "/"; deeper keys under their prefix without the slash.
    if (unreadable.contains(key.substr(0, slash)) || (slash == 0 && unreadable.contains("/"))) {
      return true;
    }
  }
  return false;
}

// One scan's walk over the tree: what it saw, what it could not read, what it wrote. Each
// stored row the walk meets is marked; when the walk ends, the unmarked ones are the files gone.
class ScanWalk {
 public:
  ScanWalk(Database& db, int64_t folder_id, const fs::path& root, const fs::path& data_dir,
           DirWalker& walker, FileIndex stored)
      : db_(db),
        folder_id_(folder_id),
        root_(root),
        data_dir_keys_(data_dir_keys(root, data_dir)),
        walker_(walker),
        stored_(std::move(stored)) {}

  void run() {
    walker_.walk(root_,
                 WalkVisitor{
                     .on_entry = [this](const WalkEntry& entry) { return visit(entry); },
                     .on_error = [this](std::string_view path,
                                        const std::string& error) { note_unreadable(path, error); },
                 });
    write_changed();
  }

  ScanResult& result() { return result_; }
  const std::optional<std::string>& root_error() const { return root_error_; }
  // False when the walk met nothing but the root itself.
  bool listed_any() const { return listed_any_; }
  std::optional<Error>& failure() { return failure_; }

  // The keys of the stored rows whose file the walk did not meet, except those lying under a
  // directory or entry that could not be read.
  std::vector<std::string> gone_keys() {
    std::vector<std::string> gone;
    stored_.for_each([&](std::string_view key, const FileIndex::Row& row) {
      if (row.met) return;
      std::string gone_key(key);
      if (!lies_under_any(gone_key, unreadable_)) gone.push_back(std::move(gone_key));
    });
    return gone;
  }

 private:
  WalkAction visit(const WalkEntry& entry) {
    // The walk cannot be stopped; after a database failure it only runs out cheaply.
    if (failure_) return WalkAction::kSkipSubtree;
    const bool is_root = entry.is_root();
    if (!is_root) listed_any_ = true;
    if (entry.enters || is_root) {
      const std::string key = normalize_path_text(entry.path);
      for (const std::string& data_key : data_dir_keys_) {
        if (lies_under(key, data_key)) return WalkAction::kSkipSubtree;
      }
    }
    // A name that is not valid UTF-8 could never be shown or reopened: the root's name is the
    // user's own choice, every other name is checked.
    if (entry.enters) {
      if (!is_root && !is_valid_utf8(entry.name)) {
        warn_invalid_name(entry);
        return WalkAction::kSkipSubtree;
      }
      return WalkAction::kContinue;
    }
    if (!has_supported_extension(entry.name)) return WalkAction::kContinue;
    if (!is_root && !is_valid_utf8(entry.name)) {
      warn_invalid_name(entry);
      return WalkAction::kContinue;
    }
    index_file(entry);
    return WalkAction::kContinue;
  }

  void index_file(const WalkEntry& entry) {
    const StatResult stat = walker_.stat_entry(entry);
    if (std::holds_alternative<StatMissing>(stat)) return;  // gone: its row goes too
    std::string key = normalize_path_text(entry.path);
    const auto* file = std::get_if<FileStat>(&stat);
    // An entry that is no regular file (any more) is no photo, and its row goes. One whose
    // metadata cannot be read exists, so its row stays.
    if (file != nullptr && file->type != FileType::kRegular) return;
    FileIndex::Row* stored = stored_.find(key);
    if (stored != nullptr) stored->met = true;
    if (file == nullptr) return;
    const bool unchanged =
        stored != nullptr && stored->size == file->size && stored->mtime == file->mtime;
    if (file->mtime < 0 || unchanged) return;  // before 1970: no Unix time to store
    changed_.push_back(
        {.path_key = std::move(key),
         .display_path = to_valid_utf8(entry.path),
         .filename = entry.name.empty() ? std::string("unknown") : to_valid_utf8(entry.name),
         .size = file->size,
         .mtime = file->mtime});
    if (changed_.size() >= kScanWriteBatch) write_changed();
  }

  // Writes the changed files gathered so far. A failed batch writes nothing of itself; the
  // batches before it stay, and the scan ends with the error.
  void write_changed() {
    if (changed_.empty() || failure_) return;
    auto ids = db_.upsert_files(folder_id_, changed_);
    if (!ids) {
      changed_.clear();
      failure_ = std::move(ids).take_error();
      return;
    }
    for (size_t i = 0; i < ids->size(); ++i) {
      result_.upserted.push_back({(*ids)[i], std::move(changed_[i].display_path)});
    }
    result_.changed += ids->size();
    changed_.clear();
  }

  // A directory the walk could not read (or read only in part): its photos may be missing
  // from this scan, so each gap is told and counted instead of passing for an empty folder.
  void note_unreadable(std::string_view path, const std::string& error) {
    unreadable_.insert(normalize_path_text(path));
    if (path == root_.native()) {
      root_error_ = error;
      return;
    }
    log_warn(log_target::kScanner, "scan gap: cannot read {}: {}", to_valid_utf8(path), error);
    ++result_.gaps;
  }

  void warn_invalid_name(const WalkEntry& entry) {
    log_warn(log_target::kScanner, "skipping {} in {}: the name is not valid UTF-8",
             to_valid_utf8(entry.name), path_to_text(fs::path(entry.path).parent_path()));
  }

  Database& db_;
  const int64_t folder_id_;
  const fs::path root_;
  const std::vector<std::string> data_dir_keys_;
  DirWalker& walker_;
  FileIndex stored_;  // the folder's rows as the scan found them, marked when met
  ScanResult result_;
  std::vector<Database::FileUpsert> changed_;  // not yet written
  std::unordered_set<std::string> unreadable_;
  std::optional<std::string> root_error_;
  bool listed_any_ = false;
  std::optional<Error> failure_;
};

}  // namespace

bool has_supported_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = ascii_lower(file_name.substr(dot + 1));
  return std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), extension) !=
         kSupportedExtensions.end();
}

Result<ScanResult> scan_folder(Database& db, int64_t folder_id, std::string_view root,
                               const fs::path& data_dir, DirWalker& walker) {
  const fs::path root_path{std::string(root)};
  const StatResult root_stat = walker.stat(root_path);
  if (!std::holds_alternative<FileStat>(root_stat)) {
    log_warn(log_target::kScanner, "folder not exists: {}", root);
    return ScanResult{};
  }
  const bool root_is_dir = std::get<FileStat>(root_stat).type == FileType::kDirectory;
  auto stored = db.get_folder_file_stats(folder_id);
  if (!stored) return std::move(stored).take_error();
  const bool had_rows = !stored->empty();

  ScanWalk walk(db, folder_id, root_path, data_dir, walker, std::move(stored).value());
  walk.run();
  if (walk.failure()) return std::move(*walk.failure());
  ScanResult& result = walk.result();
  if (walk.root_error()) {
    // Nothing of the folder could be seen: deleting or stamping would record a guess.
    log_warn(log_target::kScanner, "folder not readable: {}: {}", root, *walk.root_error());
    return std::move(result);
  }
  if (root_is_dir && !walk.listed_any() && had_rows) {
    // An unplugged drive leaves its mount point behind, empty: taking that for "every file
    // deleted" would throw away every photo's row with its ratings, tags and descriptions.
    log_warn(log_target::kScanner, "folder offline, nothing changed: {}", root);
    return std::move(result);
  }

  auto deleted = db.remove_missing_files(folder_id, walk.gone_keys());
  if (!deleted) return std::move(deleted).take_error();
  result.deleted = deleted.value();
  if (auto stamped = db.set_last_scan_time(folder_id, unix_now()); !stamped) {
    return std::move(stamped).take_error();
  }
  if (result.changed != 0 || result.deleted != 0) {
    log_info(log_target::kScanner, "scan folder {} -> changed: {}, deleted: {}, ai_pending: {}",
             root, result.changed, result.deleted, result.upserted.size());
  }
  return std::move(result);
}

Result<ScanResult> scan_folder(Database& db, int64_t folder_id, std::string_view root,
                               const fs::path& data_dir) {
  DiskWalker walker;
  return scan_folder(db, folder_id, root, data_dir, walker);
}

}  // namespace vorn
