// Bodies of the commands that list, search and maintain the library's folders and photos.
//
// The commands that scan ("add_folder", "scan_folders") end the same way: the thumbnail
// prewarm and the lens backfill start over the new rows, and, when the library changed, the
// watcher is rebuilt from the folder list as it is then, so it never watches a folder that
// has left the library.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai/tokenizer/utf8_text.h"
#include "main/command_bodies.h"
#include "main/folder_tree.h"
#include "main/library_folder_check.h"
#include "main/logging.h"
#include "scanner/folder_scanner.h"
#include "utils/after_scan.h"
#include "utils/ai_enqueue.h"
#include "watcher/folder_watcher.h"

namespace vorn {

namespace {

// Folders scanned between two "scan-progress" events.
constexpr std::size_t kScanProgressGroup = 2;

void emit(const CommandCall& call, std::string_view event, const Json& payload) {
  if (call.app) call.app->emit(event, payload);
}

void restart_watcher(const CommandCall& call) {
  start_watcher(call.state, call.app, *call.runtime);
}

// The watcher's tree is rebuilt only when the library changed: on a large library the rebuild
// costs a good part of an unchanged rescan, and the folder list it watches is the same.
void after_command_scan(const CommandCall& call, bool library_changed) {
  start_after_scan_passes(call.state->data_dir, call.state->db);
  if (library_changed) restart_watcher(call);
}

// Trimmed of Unicode White_Space and lower-cased by the full Unicode mapping of the root
// locale (a process locale such as Turkish would change what "I" becomes). The text is valid
// UTF-8: the JSON reader refuses anything else.
std::string normalized_query(std::string_view query) {
  query.remove_prefix(leading_whitespace_length(query));
  query = query.substr(0, trailing_whitespace_start(query));
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

bool still_in_library(Database& db, int64_t folder_id) {
  auto keys = db.get_folder_keys();
  if (!keys) return true;  // unknown: the folder was registered, so report it
  for (const auto& entry : *keys) {
    if (entry.first == folder_id) return true;
  }
  return false;
}

// [folder id, changed, deleted]
Json scan_result_triple(int64_t folder_id, const ScanResult& scanned) {
  return Json::array({folder_id, scanned.changed, scanned.deleted});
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
// the scan to the blocking pool. As a job of the pool as a whole it would wait behind every
// thumbnail queued there before the folder joined the library or a refused path was answered,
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
  run_guarded_on_blocking_pool(
      runtime, std::move(name), reply,
      [call = std::move(call), reply, path = std::move(path), folder = *folder, generation] {
        AppState& state = *call.state;
        AiJobSender sender = state.ai_tx;
        const bool changed =
            scan_and_enqueue_worker(path, *state.db, sender, folder.id, generation, state.data_dir);
        // A "remove_folder" during the scan has already rebuilt the watcher without it; the
        // add did not stick, and answering its id would say it had.
        if (!still_in_library(*state.db, folder.id)) {
          reply(make_error("Folder was removed from the library while it was being scanned"));
          return;
        }
        after_command_scan(call, folder.is_new || changed);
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
  restart_watcher(call);
  return Json(nullptr);
}

Result<Json> scan_folders(const CommandCall& call) {
  AppState& state = *call.state;
  auto folders = state.db->get_folders();
  if (!folders) return std::move(folders).take_error();

  Json results = Json::array();
  std::vector<Database::PendingPhoto> changed;
  bool library_changed = false;
  // A folder that fails must not cost the others their follow-up work: every folder is
  // scanned, and the failures are answered once the rest is done.
  std::vector<std::string> failures;
  for (std::size_t index = 0; index < folders->size(); ++index) {
    const FolderRecord& folder = (*folders)[index];
    auto scanned = scan_folder(*state.db, folder.id, folder.path, state.data_dir);
    if (!scanned) {
      log_error(log_target::kVorn, "scan_folders: {} failed: {}", folder.path, scanned.error());
      failures.push_back(folder.path + ": " + scanned.error());
      library_changed = true;  // batches written before the failure stay
    } else {
      results.push_back(scan_result_triple(folder.id, *scanned));
      library_changed = library_changed || scanned->changed != 0 || scanned->deleted != 0;
      std::move(scanned->upserted.begin(), scanned->upserted.end(), std::back_inserter(changed));
    }
    if ((index + 1) % kScanProgressGroup == 0 || index + 1 == folders->size()) {
      emit(call, "scan-progress", results);
    }
  }
  emit(call, "scan-complete", results);

  if (auto spawned = spawn_enqueue_photos_thread(std::move(changed), state.ai_tx,
                                                 state.queue_generation->load());
      !spawned) {
    // The files stay pending in the library, where the AI queue worker finds them.
    log_warn(log_target::kVorn, "scan_folders: AI enqueue not started: {}", spawned.error());
  }
  after_command_scan(call, library_changed);
  if (!failures.empty()) {
    std::string text = "Scanning failed for ";
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i == 0 ? "" : "; ") + failures[i];
    return make_error(std::move(text));
  }
  return results;
}

}  // namespace bodies

}  // namespace vorn
