// The photo library: one SQLite connection behind one lock. Every read and write of the
// library file goes through a method of Database; no SQL exists anywhere else.
//
// Every method holds the lock for its whole run, prepares its statements anew, binds outside
// values as parameters, and returns its value or the error text (SQLite's message, the column
// type text of a field read, "Query returned no rows", the poisoned-lock text, or
// kLibraryFileGone for a write once the library file has left its path, kWalDamaged for one
// whose -wal another program damaged meanwhile). Methods never call one another. Every write of a
// user edit and of a batch is one transaction, so a failure (or a kill) part-way leaves the library
// as it was before the call; only add_file_tags, the AI's own writer, keeps the links written
// before a failure.
//
// A write is durable when it answers (its commit syncs the -wal, so it survives a power loss),
// except those of the background passes, which commit without a sync of their own
// (db/background_commit.h): set_exif(s), set_exposure, set_eyes_closed, set_embedding,
// set_ai_processed, add_file_tags, remove_unknown_tag and a scan's upsert_file(s),
// remove_missing_files and set_last_scan_time. A crash of the program loses none of them; a
// power loss at most those since the -wal's last sync, which their pass finds undone and does
// again.
//
// Id lists may be of any length: they are read and written in chunks far below SQLite's
// parameter limit, repeated ids count once unless a method says otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/checkpoint_schedule.h"
#include "db/embedding_matrix.h"
#include "db/file_index.h"
#include "db/library_embeddings.h"
#include "db/records.h"
#include "db/sqlite.h"
#include "db/wal_keeper.h"
#include "utils/mutex.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNoRows = "Query returned no rows";
// Every write once the file at the library's path is no longer the one the program has open
// (the data folder was deleted, or another file put in its place): what it writes would not
// be there after a restart.
inline constexpr std::string_view kLibraryFileGone =
    "the library file is no longer in the data folder (deleted or replaced while VORN runs): "
    "edits are refused so that none is lost; restart VORN";

class Database {
 public:
  // Opens or creates the library file at `path` (creating its folders), brings the schema up
  // to date and repairs old rows. Returns the text of the first step that failed. Writes reach
  // the library file itself by checkpoints on `checkpoints`' schedule (see WalKeeper for the
  // -wal and -shm).
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path,
                                                CheckpointSchedule::Delays checkpoints = {});

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // SQLite checkpoints as the connection closes only once every frame it would copy was
  // checked.
  ~Database();

  // ---- Checkpoints ---------------------------------------------------------------------------

  // What a checkpoint left in the -wal.
  enum class CheckpointReach {
    kWalEmptied,
    // Frames not yet copied: a reader still needed them, damage was found and answered, or
    // the copy failed (logged). The schedule asks again later.
    kWalStillHolds,
  };
  // Copies every write into the library file and empties the -wal, as the schedule does once
  // writes settle (db/settle_checkpoint), without holding the other methods off while the
  // disk syncs.
  Result<CheckpointReach> checkpoint();

  // Keeps every other use of the library waiting while it lives.
  class [[nodiscard]] FinalHold {
   public:
    explicit FinalHold(std::unique_ptr<MutexLock> lock) : lock_(std::move(lock)) {}

   private:
    std::unique_ptr<MutexLock> lock_;
  };
  // For the moment before the process ends or is replaced: copies every write into the
  // library file and empties the -wal (a failure is logged), and holds the library so that no
  // write of another thread comes after it. Released when the hold goes (the relaunch failed).
  FinalHold checkpoint_for_exit() EXCLUDES(mutex_);

  // ---- Photo reads, ratings, descriptions, settings ----------------------------------------

  // Newest mtime first, at most 2000; all folders when `folder_id` is absent.
  Result<std::vector<FileRecord>> get_photos(std::optional<int64_t> folder_id);
  Result<std::optional<FileRecord>> get_photo(int64_t file_id);
  // In the order of `file_ids`, repeating duplicates, skipping ids without a row. An empty
  // list answers at once without taking the lock; a long one takes it per chunk of ids.
  Result<std::vector<FileRecord>> get_photos_by_ids(const std::vector<int64_t>& file_ids);
  // Every photo, ascending id, no limit.
  Result<std::vector<FileRecord>> get_all_photos();
  // A rating of 0 or less clears it.
  Result<void> set_rating(int64_t file_id, int64_t rating);
  // set_rating for every listed photo, as one transaction; ids without a row change nothing.
  Result<void> set_ratings(const std::vector<int64_t>& file_ids, int64_t rating);
  Result<void> update_description(int64_t file_id, std::string_view description);
  Result<std::optional<std::string>> get_setting(std::string_view key);
  Result<void> set_setting(std::string_view key, std::string_view value);

  // ---- Start-up resets ---------------------------------------------------------------------

  // Clears every embedding, sets every AI progress code to 0 and deletes every AI tag link.
  Result<void> reset_ai_index();
  // Forgets every exposure and eyes-closed result.
  Result<void> reset_reject_metrics();
  // Removes the "unknown" link of every photo that carries another tag; returns how many.
  // Costs in proportion to the "unknown" links, not to the library, as it runs at every start.
  Result<uint64_t> cleanup_unknown_tags();

  // ---- Photo search queries ----------------------------------------------------------------

  // The three searches bind `query` as data (no trimming), and answer newest mtime first, at
  // most 500 records (the name and tag searches list equal mtimes by ascending id). Matching is
  // SQLite's LIKE: "%" and
  // "_" in the query keep their wildcard meaning (any run of characters, any one
  // character): they are the searches' wildcards, not escaped. The name and tag searches
  // ignore letter case by the full Unicode lower-casing of the root locale, applied to the
  // query and the stored text alike (utils/case_fold.h); the description search ignores the
  // case of ASCII letters only.

  // Photos whose file name or display path contains `query`.
  Result<std::vector<FileRecord>> search_filename(std::string_view query);
  // Photos linked to a tag named `query` (letter case ignored), each once. Only when there is
  // none: one record per link to a tag whose name contains `query`, so a photo with two such
  // tags appears twice. Both steps run under one hold of the lock.
  Result<std::vector<FileRecord>> search_by_tag(std::string_view query);
  // Photos whose description contains `query`; an empty query matches every photo.
  Result<std::vector<FileRecord>> search_description(std::string_view query);

  // ---- Folders and the file index ----------------------------------------------------------

  // Registers a folder under normalize_path(path), keeping `path` as its display path, and
  // returns its id. A folder whose key is already registered keeps its row (display path and
  // created_at included) and its id is returned.
  Result<int64_t> insert_folder(std::string_view path);
  // Every folder with its number of file rows, newest created_at first.
  Result<std::vector<FolderRecord>> get_folders();
  // Whether folder `folder_id` is (still) a library folder. Ids are never reused.
  Result<bool> has_folder(int64_t folder_id);
  // (id, path key) of every folder, unordered.
  Result<std::vector<std::pair<int64_t, std::string>>> get_folder_keys();
  // Path key -> (size, mtime) of every file row of one folder, as stored.
  Result<FileIndex> get_folder_file_stats(int64_t folder_id);
  // Path keys of one folder's file rows, unordered.
  Result<std::vector<std::string>> get_folder_file_paths(int64_t folder_id);
  // Display paths (the key when none) of one folder's file rows, unordered.
  Result<std::vector<std::string>> get_folder_display_paths(int64_t folder_id);
  // Inserts the file row of `path_key`, or refreshes it (moving it to `folder_id`) and returns
  // its id, which never changes. A refresh always queues the file for the AI and EXIF passes
  // again. When size or mtime differ from the stored ones the file's content is taken to have
  // changed: its embedding and exposure and eyes-closed results are cleared so that nothing
  // keeps describing the old picture. Description, rating, lens data, tags and colour labels
  // always stay.
  Result<int64_t> upsert_file(int64_t folder_id, std::string_view path_key,
                              std::string_view display_path, std::string_view filename,
                              int64_t size, int64_t mtime);
  // One row for upsert_files.
  struct FileUpsert {
    std::string path_key;
    std::string display_path;
    std::string filename;
    int64_t size = 0;
    int64_t mtime = 0;
  };
  // upsert_file for every entry in order, as one transaction, answering the ids in the same
  // order (a key listed twice gives its id twice). All or nothing: when one row fails, no row
  // of this call is written, while the calls committed before stay. A scan groups its writes
  // this way because a commit per row costs more than the row itself.
  Result<std::vector<int64_t>> upsert_files(int64_t folder_id,
                                            const std::vector<FileUpsert>& files);
  // Deletes the file rows of `folder_id` whose path keys are listed (compared byte for byte),
  // with their tag links and colour labels, and returns how many. Rows of other folders are
  // never touched, listed or not. On failure, rows deleted before it stay deleted.
  Result<uint64_t> remove_missing_files(int64_t folder_id,
                                        const std::vector<std::string>& missing_keys);
  // An id without a row succeeds and changes nothing (also for the two deletes below).
  Result<void> set_last_scan_time(int64_t folder_id, int64_t time);
  // Deletes the folder and, by cascade, its file rows with their tag links and colour labels.
  Result<void> remove_folder(int64_t folder_id);
  Result<void> delete_file(int64_t file_id);
  // delete_file for every listed photo, as one transaction.
  Result<void> delete_files(const std::vector<int64_t>& file_ids);

  // ---- Tags, colour labels, media analysis, embeddings and custom tags ---------------------

  // A photo waiting for a background pass: its id and display path (the key when none).
  struct PendingPhoto {
    int64_t id = 0;
    std::string path;
  };
  // A photo with its image embedding.
  struct EmbeddedPhoto {
    int64_t id = 0;
    std::vector<float> embedding;
  };

  // Tag links: a link is manual (TagSource::kManual, confidence 1.0) or AI (TagSource::kAi, the
  // match score).
  // A manual write replaces an AI link of the same photo and tag; an AI write never replaces a
  // manual one, so a tag the user gave survives every re-index. Tag names are unique
  // regardless of ASCII letter case and keep the form first written.

  // Every link of the photo, highest confidence first; empty for an unknown id.
  Result<std::vector<FileTagRecord>> get_file_tags(int64_t file_id);
  // Writes one link per (name, confidence) in order, names unchanged, creating missing tags.
  // The first failure ends the call; links written before it stay.
  Result<void> add_file_tags(int64_t file_id,
                             const std::vector<std::pair<std::string, float>>& tags,
                             TagSource source);
  // `names` is the photo's whole manual tag list: its other manual links go, AI links stay.
  // Names are trimmed of Unicode white space and blank ones skipped; when at least one name
  // was written the photo's "unknown" link goes too.
  Result<void> update_tags(int64_t file_id, const std::vector<std::string>& names);
  // Adds every non-blank (trimmed) name as a manual link to every listed photo, then removes
  // "unknown" from all listed photos. Returns names x ids written, repeats counted; 0 without
  // taking the lock when either list is empty. An id without a photo fails the whole call
  // with the foreign-key text and nothing is written.
  Result<uint64_t> add_tags_to_files(const std::vector<int64_t>& file_ids,
                                     const std::vector<std::string>& names);
  Result<void> remove_unknown_tag(int64_t file_id);
  // Every tag and custom tag name except "unknown", most photos first, then by name (both
  // ignoring ASCII case; names differing only in case are one entry).
  Result<std::vector<std::string>> get_all_tags();
  // Deletes the tag (ASCII case ignored) with all its links; custom tags stay.
  Result<void> delete_tag_by_name(std::string_view name);
  // Empties tags, links and custom tags; colour labels stay.
  Result<void> clear_all_tags();
  // When every listed id already carries `color` (compared exactly) it is removed from them
  // and false returned; otherwise every listed photo gains it and true is returned. A repeated
  // id makes the list longer than the photos carrying the colour, so it always adds. An empty
  // list answers false without taking the lock.
  Result<bool> toggle_color_tag(const std::vector<int64_t>& file_ids, std::string_view color);
  // Removes every tag link and colour label of the listed photos; returns how many rows went.
  Result<uint64_t> clear_tags_from_files(const std::vector<int64_t>& file_ids);

  // Media analysis. Writes to an id without a row succeed and change nothing. The pending
  // pages are plain LIMIT/OFFSET over the rows pending at the time of the call, ascending id.

  // What the EXIF reader found in one photo.
  struct ExifFound {
    int64_t file_id = 0;
    std::optional<std::string> lens;
    std::optional<double> focal_length;
  };
  // Stores what the EXIF reader found (NULL for absent values) and marks the photo read.
  Result<void> set_exif(int64_t file_id, std::optional<std::string_view> lens,
                        std::optional<double> focal_length);
  // set_exif for every entry, as one transaction: all or nothing. The backfill stores its
  // photos this way because a commit per photo costs far more than the photo's row.
  Result<void> set_exifs(const std::vector<ExifFound>& found);
  Result<std::vector<PendingPhoto>> get_exif_pending(int64_t limit, int64_t offset);
  // Distinct lens texts, blanks trimmed, without empty ones and "----", byte-wise sorted.
  Result<std::vector<std::string>> get_lens_list();
  Result<void> set_exposure(int64_t file_id, bool overexposed, bool underexposed);
  // Photos not yet checked for exposure (overexposed is NULL).
  Result<std::vector<PendingPhoto>> get_exposure_pending(int64_t limit, int64_t offset);
  Result<int64_t> count_exposure_pending();
  Result<void> set_eyes_closed(int64_t file_id, bool eyes_closed);

  // Embeddings and AI progress. Embeddings are stored as in db/embedding_blob.h; the progress
  // codes are AiProgress (db/records.h).

  // The photo's embedding; absent when no photo has this id. A photo without an embedding
  // fails with the column-type text (callers ask has_embedding first), as does any other
  // storage type.
  Result<std::optional<std::vector<float>>> get_embedding(int64_t file_id);
  Result<bool> has_embedding(int64_t file_id);
  // Leaves the progress code alone: the AI queue sets it with its own call.
  Result<void> set_embedding(int64_t file_id, const std::vector<float>& embedding);
  // Stores `code` unchanged.
  Result<void> set_ai_processed(int64_t file_id, AiProgress code);
  // Photos done by the AI queue (code 2 or more) that carry an embedding, unordered.
  Result<std::vector<EmbeddedPhoto>> get_all_embeddings();
  // Hands `use` the matrix of the photos get_all_embeddings lists whose embeddings have
  // `dimensions` floats, first brought in step with the library; the lock is held while `use`
  // runs, and the matrix stays in memory for the next call. A full read of the matrix (the
  // first, or after another length or another connection's commit) runs without the lock;
  // a call that comes while one runs waits for it and reads nothing itself.
  Result<void> read_embedding_matrix(std::size_t dimensions,
                                     const std::function<void(const EmbeddingMatrix&)>& use);
  // Reads the matrix ahead of the first search, for the length of the newest embedded
  // photo's embedding (nothing when no photo is embedded), as read_embedding_matrix would.
  Result<void> prepare_embedding_matrix();
  // As get_all_embeddings, limited to photos whose eyes-closed check has not run.
  Result<std::vector<EmbeddedPhoto>> get_eyes_pending();
  // Photos with code 0, at most `limit` (negative: all).
  Result<std::vector<PendingPhoto>> get_ai_pending(int64_t limit);

  // Custom tags: names compare byte for byte, so "Cat" and "cat" are two custom tags. A custom
  // tag is on a photo when the photo links (either source) to the tag of that name, ASCII case
  // ignored.

  // Returns the id of the custom tag named exactly `name`; an existing tag keeps its embedding
  // and threshold. Neither name nor threshold is checked here.
  Result<int64_t> add_custom_tag(std::string_view name, const std::vector<float>& embedding,
                                 double threshold);
  // Ascending id, each with the number of photos carrying it.
  Result<std::vector<CustomTagRecord>> get_custom_tags();
  Result<std::optional<std::string>> get_custom_tag_name(int64_t id);
  // Removes only the custom tag row; the tag of the same name and its links stay.
  Result<void> delete_custom_tag(int64_t id);
  // Photos that lack at least one custom tag, ascending id, a page of `limit` after `offset`.
  Result<std::vector<PendingPhoto>> get_custom_tag_pending(int64_t limit, int64_t offset);

  // ---- Keyset pages ------------------------------------------------------------------------

  // As get_custom_tag_pending, but the page holds the photos with an id above `after_id`.
  // Paging by the last id seen never skips a photo when earlier ones leave the pending set
  // between two pages, which an OFFSET does.
  Result<std::vector<PendingPhoto>> get_custom_tag_pending_after(int64_t after_id, int64_t limit);

 private:
  friend class DatabaseTestPeer;
  // Which file the library is: the path it was opened at, and that file's identity then.
  struct LibraryFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  Database(SqliteConnection connection, LibraryFile file, CheckpointSchedule::Delays checkpoints);

  // True while the file at the library's path is still the one that was opened: a stat call,
  // cheap beside a commit.
  bool file_still_at_path() const REQUIRES(mutex_);
  // Logs once that the library can take no more writes and turns the connection read-only,
  // so later writes fail before they write anything and answer `answer`.
  void refuse_edits(std::string_view answer) REQUIRES(mutex_);
  // Finds what another program did to the -wal and -shm (see WalKeeper) and repairs it: sets
  // the damaged files aside and opens the library again, once the other connections of this
  // process to the library are closed. Acts only on damage two looks find, the second after
  // every wait. While the schedule's checkpoint runs it waits for none of its syncs: the
  // repair is left to that checkpoint's end (repair_after_settle_). Returns the answer to a
  // write just made when it did not reach the library after all.
  std::optional<std::string> find_and_repair_wal_damage(MutexLock& lock, WalLook look)
      REQUIRES(mutex_);
  // Closes the connection without a checkpoint and opens the library again in its place;
  // poisons the lock when that fails.
  void open_again() REQUIRES(mutex_);

  // The method rule: takes the lock, refuses when poisoned, runs `body` with the connection
  // and turns a SqliteError into its text. Any other exception marks the lock poisoned.
  // Defined in db/locked_call.h, which only the database's own sources include.
  template <class Body>
  auto locked(Body&& body) -> Result<std::invoke_result_t<Body&, sqlite3*>>;
  // The same for a body that is also handed the held lock, to release it for a while; the
  // body holds it again when it returns.
  template <class Body>
  auto locked_releasable(Body&& body) -> Result<std::invoke_result_t<Body&, sqlite3*, MutexLock&>>;

  Mutex mutex_;
  bool poisoned_ GUARDED_BY(mutex_) = false;
  const LibraryFile file_;
  // Once set, every write answers it: kLibraryFileGone, kWalNotSetAside.
  std::optional<std::string_view> edits_refused_ GUARDED_BY(mutex_);
  // While the schedule's checkpoint has its own connection to the library open.
  bool settling_ GUARDED_BY(mutex_) = false;
  CondVar settled_;
  // Damage found while the schedule's checkpoint ran: repaired as it ends; until then every
  // call answers kWalBeingSetAside.
  bool repair_after_settle_ GUARDED_BY(mutex_) = false;
  // Counts the connections opened in place of the first.
  uint64_t connection_generation_ GUARDED_BY(mutex_) = 0;
  // Before the connection, which thus closes first: its triggers call into this.
  LibraryEmbeddings embeddings_ GUARDED_BY(mutex_);
  // Before the connection too: it holds the -shm open, which must not be closed while SQLite
  // has it.
  WalKeeper wal_ GUARDED_BY(mutex_);
  SqliteConnection connection_ GUARDED_BY(mutex_);
  // After the connection: its thread, which calls checkpoint(), ends first.
  CheckpointSchedule checkpoints_;
};

}  // namespace vorn
