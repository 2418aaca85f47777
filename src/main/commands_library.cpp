// Bodies of the commands that list, search and maintain the library's folders and photos.
//
// The commands that scan ("add_folder", "scan_folders") go the road of every scan
// (library/scan_pipeline.h); when the library changed, the watcher is rebuilt from the folder
// list as it is then, so it never watches a folder that has left the library.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai/tokenizer/utf8_text.h"
#include "library/scan_pipeline.h"
#include "main/command_bodies.h"
#include "main/folder_tree.h"
#include "main/library_folder_check.h"
#include "utils/case_fold.h"
#include "utils/logging.h"

namespace vorn {

namespace {

LibraryServices library_services(const CommandCall& call) {
  return library_services(*call.state, call.app, call.runtime);
}

// Trimmed of Unicode White_Space and lower-cased by the search's case rule. The text is valid
// UTF-8: the JSON reader refuses anything else.
std::string normalized_query(std::string_view query) {
  query.remove_prefix(leading_whitespace_length(query));
  return lower_case_full(query.substr(0, trailing_whitespace_start(query)));
}

// "Scanning failed for {path}: {error}", the failures joined by "; ".
std::string scan_failure_text(const std::vector<std::string>& failures) {
  std::string text = "Scanning failed for ";
  for (std::size_t i = 0; i < failures.size(); ++i) text += (i == 0 ? "" : "; ") + failures[i];
  return text;
}

}  // namespace

namespace bodies {

Result<Json> get_folders(const CommandCall& call) {
  return to_answer(call.state->db->get_folders());
}

Result<Json> get_folder_tree(const CommandCall& call) {
  return to_answer(build_folder_tree(*call.state->db));
}

Result<Json> get_photos(const CommandCall& call) {
  return to_answer(call.state->db->get_photos(call.args.optional_integer("folderId")));
}

Result<Json> search_files(const CommandCall& call) {
  const std::string& query = call.args.text("query");
  log_info(log_target::kVorn, "search_files query={}", query);
  Database& db = *call.state->db;
  const std::string lowered = normalized_query(query);
  if (lowered.empty()) return to_answer(db.get_photos(std::nullopt));

  std::vector<std::string_view> terms;
  if (const auto synonyms = call.state->tag_synonyms.find(lowered);
      synonyms != call.state->tag_synonyms.end()) {
    terms.assign(synonyms->second.begin(), synonyms->second.end());
  }
  terms.push_back(lowered);

  Json found = Json::array();
  std::unordered_set<std::string> seen_paths;
  for (std::string_view term : terms) {
    auto rows = db.search_filename(term);
    if (!rows) return std::move(rows).take_error();
    for (FileRecord& row : *rows) {
      if (seen_paths.insert(row.path).second) found.push_back(Json(row));
    }
  }
  return found;
}

Result<Json> search_description(const CommandCall& call) {
  const std::string& query = call.args.text("query");
  log_info(log_target::kVorn, "search_description query={}", query);
  return to_answer(call.state->db->search_description(query));
}

// Registers the folder and reads the queue generation here, on the async task, and hands only
// the scan to the scans' lane. As a job of the lane as a whole it would wait behind every scan
// queued there before the folder joined the library or a refused path was answered,
// and it would read the generation late, so a "remove_folder" between the call and the scan
// would no longer drop the scan's AI jobs.
void add_folder(CommandCall call, Reply reply) {
  std::string path = call.args.text("path");
  log_info(log_target::kVorn, "add_folder {}", path);
  auto folder = register_library_folder(path, call.state->data_dir, *call.state->db);
  if (!folder) {
    reply(std::move(folder).take_error());
    return;
  }
  const uint64_t generation = call.state->queue_generation->load();
  Runtime& runtime = *call.runtime;
  std::string name(call.name);
  run_guarded_on_lane(
      runtime, JobKind::kScans, std::move(name), reply,
      [call = std::move(call), reply, path = std::move(path), folder = *folder, generation] {
        bool kept = true;
        const ScanFollowUp follow_up{
            .complete = CompleteEvent::kNone,
            .rebuild_watcher =
                folder.is_new ? WatcherRebuild::kAlways : WatcherRebuild::kWhenChanged,
            .log_failure =
                [](const FolderToScan&, const std::string& error) {
                  log_error(log_target::kVorn, "initial scan failed: {}", error);
                },
            // A "remove_folder" during the scan has rebuilt the watcher without it; the add did
            // not stick, and answering its id would say it had.
            .before_passes = [&] { kept = still_in_library(*call.state->db, folder.id); },
        };
        const ScanReport report = scan_library_folders(library_services(call), {{folder.id, path}},
                                                       generation, follow_up);
        if (!kept) {
          reply(make_error("Folder was removed from the library while it was being scanned"));
          return;
        }
        // The folder stays registered and the batches written before the failure stay, but
        // answering its id would say its photos are in the library.
        if (!report.failures.empty()) {
          reply(make_error(scan_failure_text(report.failures)));
          return;
        }
        reply(Json(folder.id));
      });
}

Result<Json> remove_folder(const CommandCall& call) {
  const int64_t folder_id = call.args.integer("id");
  log_info(log_target::kVorn, "remove_folder {}", folder_id);
  if (auto removed = call.state->db->remove_folder(folder_id); !removed) {
    return std::move(removed).take_error();
  }
  // Every AI job queued before now carries an older generation and is dropped unprocessed.
  call.state->queue_generation->fetch_add(1);
  restart_watcher(library_services(call));
  return Json(nullptr);
}

Result<Json> scan_folders(const CommandCall& call) {
  auto folders = call.state->db->get_folders();
  if (!folders) return std::move(folders).take_error();
  const ScanFollowUp follow_up{
      .report_progress = true,
      .complete = CompleteEvent::kResults,
      .rebuild_watcher = WatcherRebuild::kWhenChanged,
      .log_failure =
          [](const FolderToScan& folder, const std::string& error) {
            log_error(log_target::kVorn, "scan_folders: {} failed: {}", folder.path, error);
          },
  };
  ScanReport report = scan_library_folders(library_services(call), folders_to_scan(*folders),
                                           call.state->queue_generation->load(), follow_up);
  // Every folder was scanned and followed up; the failures are answered once that is done.
  if (!report.failures.empty()) return make_error(scan_failure_text(report.failures));
  return std::move(report.results);
}

}  // namespace bodies

}  // namespace vorn
