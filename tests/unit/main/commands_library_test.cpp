/*
 * These tests send library commands such as add_folder, scan_folders, search_files and
 * get_folder_tree through the command dispatcher, then check the answer, the database rows, the
 * log, the recorded events, the queued AI jobs and the watcher. Most run against real folders and
 * files made for the test, while the search and get_photos tests insert rows without files. The
 * shared state ties it together: a command writes to the database, puts jobs into the AI channel
 * and swaps the watcher state, and the fixture's helpers read each of these back. Some of that
 * work runs on other threads, so the tests poll with a deadline or hold a thread with a latch
 * where timing matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/ai_channel.h"
#include "command_fixture.h"
#include "event_recorder.h"
#include "main/library_folder_check.h"
#include "watcher/folder_watcher.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CommandTest;
using test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fills the command state with what the library commands need: a database, a data directory,
// synonyms, an AI channel and an event sink. It keeps the receiving end of the channel and the
// sink itself, so a test can look at what a command sent.
class LibraryCommands : public CommandTest {
 protected:
  LibraryCommands() {
    // An owning handle: the prewarm and backfill threads the commands start keep it alive
    // after the test.
    auto own = Database::open(library_.file());
    // EXPECT rather than ASSERT, because ASSERT returns from the function on failure and cannot be
    // used in a constructor. The check in the next statement keeps a failed result from being
    // unwrapped.
    EXPECT_TRUE(own.ok());
    if (own.ok()) state_->db = std::move(own).value();
    state_->data_dir = library_.dir() / "data";
    // The search tests depend on these entries: "cat" lists itself after "kitty", so its own
    // matches come second, and "été" is a key that an upper-case query reaches only by Unicode
    // lower-casing.
    state_->tag_synonyms = {{"cat", {"kitty", "cat"}}, {"été", {"summer"}}};
    auto [sender, receiver] = make_ai_channel();
    state_->ai_tx = std::move(sender);
    // The receiver exists only once the channel is made in the constructor body, hence the
    // optional that is filled here.
    ai_rx_.emplace(std::move(receiver));
    app_ = sink_;
  }

  // A folder holding `files` (paths relative to it; parents made as needed).
  fs::path photos(const std::string& name, const std::vector<std::string>& files) {
    const fs::path dir = make_dir(name);
    for (const std::string& file : files) {
      fs::create_directories((dir / file).parent_path());
      write_file(dir / file, "image bytes");
    }
    return dir;
  }

  // Adds the folder through the command, so it is registered, scanned and watched as in real use.
  // A failure is recorded and answered as -1, since ASSERT cannot be used in a function that
  // returns a value.
  int64_t add(const fs::path& dir) {
    Result<Json> id = call("add_folder", {{"path", dir.string()}});
    EXPECT_TRUE(id.ok() && id->is_number_integer()) << test::shown(id);
    return id.ok() && id->is_number_integer() ? id->get<int64_t>() : -1;
  }

  // Keeps the order of the answer, so callers can check sorting. A failed command is recorded as a
  // test failure before the empty list is returned, so it cannot pass for an empty result.
  std::vector<std::string> filenames(std::string_view command, const Json& args) {
    std::vector<std::string> names;
    Result<Json> records = call(command, args);
    EXPECT_TRUE(records.ok()) << test::shown(records);
    if (records.ok()) {
      for (const Json& record : *records) names.push_back(record["filename"]);
    }
    return names;
  }

  // The file ids of the AI jobs queued so far (a detached thread may still be queueing:
  // waits for `expected` jobs, at most a few seconds).
  std::vector<int64_t> queued_ids(std::size_t expected) {
    std::vector<int64_t> ids;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Stops as soon as `expected` jobs have arrived, so later jobs stay in the channel. Received
    // jobs are consumed: a second call counts only what was left or queued since.
    while (ids.size() < expected && std::chrono::steady_clock::now() < deadline) {
      if (auto job = ai_rx_->try_receive()) {
        ids.push_back(job->file_id);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return ids;
  }

  std::vector<std::string> watched_paths() {
    // Commands replace the watcher state while other threads run, so it is read under its mutex.
    // No state at all means nothing is watched and gives an empty list.
    const MutexLock lock(state_->watcher->mutex);
    std::vector<std::string> paths;
    if (state_->watcher->state) {
      for (const WatchedFolder& folder : state_->watcher->state->dispatcher->folders()) {
        paths.push_back(folder.display_path);
      }
    }
    return paths;
  }

  // The helper hands back the SQL value as text, which is why callers compare with "1" and not 1.
  std::string folder_count() { return library_.value("SELECT COUNT(*) FROM folders"); }

  std::shared_ptr<test::EventRecorder> sink_ = std::make_shared<test::EventRecorder>();
  std::optional<AiJobReceiver> ai_rx_;
};

TEST_F(LibraryCommands, add_folder_indexes_queues_and_watches_the_folder) {
  const fs::path dir = photos("trip", {"a.jpg", "b.PNG", "deep/er/c.webp", "notes.txt"});
  const int64_t id = add(dir);

  EXPECT_THAT(logged(), Contains("INFO vorn: add_folder " + dir.string()));
  const Result<Json> folders = call("get_folders", {});
  ASSERT_TRUE(folders.ok());
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0]["id"], id);
  EXPECT_EQ((*folders)[0]["path"], dir.string());
  // Four files were written but three count: "notes.txt" is not indexed, while the upper-case
  // extension of "b.PNG" is accepted.
  EXPECT_EQ((*folders)[0]["photo_count"], 3);

  std::vector<std::string> names = filenames("get_photos", {{"folderId", id}});
  // Sorted because this test is about which files are indexed, not about their order; the files
  // are written so close together that their times may not tell them apart.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("a.jpg", "b.PNG", "c.webp"));
  EXPECT_EQ(queued_ids(3).size(), 3u);
  EXPECT_THAT(watched_paths(), ElementsAre(dir.string()));

  // Adding it again answers the same id and rescans: a file written since is indexed.
  write_file(dir / "new.jpg", "image bytes");
  // The return value is the point here: a repeated add must not create a second row, yet it has to
  // run the scan that brings the count from 3 to 4.
  EXPECT_EQ(add(dir), id);
  EXPECT_EQ(filenames("get_photos", {{"folderId", nullptr}}).size(), 4u);
  EXPECT_EQ(folder_count(), "1");
}

TEST_F(LibraryCommands, add_folder_refuses_paths_that_are_no_plain_existing_directory) {
  const fs::path dir = photos("plain", {"a.jpg"});
  struct Case {
    std::string path;
    std::string error;
  };
  // The "plain/../plain" case leads back to an existing directory and is still refused, so the
  // components are judged as written. The case with a zero byte appends it as a one-character
  // std::string, because a C string literal would end there; everything before that byte names a
  // valid folder, so cutting the path short would wrongly accept it.
  const std::vector<Case> cases = {
      {(dir / "a.jpg").string(), "Path does not exist or not a directory"},
      {(dir / "missing").string(), "Path does not exist or not a directory"},
      {"", "Path does not exist or not a directory"},
      {dir.string() + std::string(1, '\0') + "/etc", "Path does not exist or not a directory"},
      {"relative/photos", "Path must be absolute"},
      {(dir / ".." / "plain").string(), "Path must not contain \".\" or \"..\" components"},
      {(dir / ".").string(), "Path must not contain \".\" or \"..\" components"},
      {"/", "The file system root cannot be a library folder"},
      {"//", "The file system root cannot be a library folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer("add_folder", {{"path", c.path}}), "error: " + c.error) << c.path;
  }
  // A refusal must come before any side effect: no row is left behind and no watcher is started.
  EXPECT_EQ(folder_count(), "0");
  EXPECT_THAT(watched_paths(), IsEmpty());
}

TEST_F(LibraryCommands, add_folder_refuses_a_folder_inside_or_around_a_library_folder) {
  const fs::path root = make_dir("nest");
  // "a/bc" and "a/b2" begin with the same characters as the library folder "a/b" without lying
  // inside it. They catch an overlap check that compares plain string prefixes instead of whole
  // path components.
  for (const char* sub : {"a/b/c", "a/bc", "a/b2", "x"}) fs::create_directories(root / sub);
  const std::string library_folder = (root / "a" / "b").string();
  const int64_t id = add(library_folder);
  struct Case {
    std::string path;
    std::string how;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {library_folder + "/c", "it lies inside it"},
      {(root / "a").string(), "it contains it"},
      {root.string(), "it contains it"},
      {(root / "a").string() + "//b", "it is the same folder"},
      {(root / "a" / "bc").string(), ""},
      {(root / "a" / "b2").string(), ""},
      {(root / "x").string(), ""},
  };
  for (const Case& c : cases) {
    const std::string got = answer("add_folder", {{"path", c.path}});
    // Accepted cases really are registered and stay for the cases after them, which works because
    // they are siblings that do not overlap each other.
    if (c.how.empty()) {
      EXPECT_THAT(got, ::testing::Not(::testing::StartsWith("error"))) << c.path;
    } else {
      EXPECT_EQ(got, "error: Folder overlaps the library folder " + library_folder + ": " + c.how)
          << c.path;
    }
  }
  // The same folder with a trailing "/" is the same key: its id again.
  EXPECT_EQ(add(library_folder + "/"), id);
  // The first folder plus the three accepted ones, bc, b2 and x; the repeated add with the
  // trailing slash brings no fifth row.
  EXPECT_EQ(folder_count(), "4");
}

TEST_F(LibraryCommands, add_folder_checks_where_a_link_leads) {
  // Nested one level down so that its parent can serve as the target that contains a library
  // folder.
  const fs::path library_folder = photos("library/kept", {"a.jpg"});
  add(library_folder);
  // Makes the data directory and a subdirectory of it, so the links below lead to directories that
  // exist and are refused for where they lead, not for being broken.
  fs::create_directories(state_->data_dir / "cache");
  const fs::path links = make_dir("links");
  struct Case {
    std::string name;
    fs::path target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"to-root", "/", "The file system root cannot be a library folder"},
      {"to-data", state_->data_dir, std::string(kDataFolder)},
      {"into-data", state_->data_dir / "cache", std::string(kDataFolder)},
      {"to-proc", "/proc/self", std::string(kSystemFolder)},
      {"to-dev", "/dev", std::string(kSystemFolder)},
      {"to-library-folder", library_folder,
       "Folder overlaps the library folder " + library_folder.string() + ": it is the same folder"},
      {"to-its-parent", library_folder.parent_path(),
       "Folder overlaps the library folder " + library_folder.string() + ": it contains it"},
  };
  for (const Case& c : cases) {
    fs::create_directory_symlink(c.target, links / c.name);
    // The links themselves lie in a harmless folder, so a check of the path as written would let
    // them through; only following the link gives these errors. For overlaps the message names the
    // registered folder, not the link.
    EXPECT_EQ(answer("add_folder", {{"path", (links / c.name).string()}}), "error: " + c.error)
        << c.name;
  }
  // The system folders as written, too.
  EXPECT_EQ(answer("add_folder", {{"path", "/proc/self"}}), "error: " + std::string(kSystemFolder));
  EXPECT_EQ(answer("add_folder", {{"path", "/sys"}}), "error: " + std::string(kSystemFolder));
  // Still just the folder added at the start: none of the refused links left a row.
  EXPECT_EQ(folder_count(), "1");
  EXPECT_THAT(watched_paths(), ElementsAre(library_folder.string()));

  // A link to a folder of its own is fine.
  const fs::path elsewhere = photos("elsewhere", {"e.jpg"});
  fs::create_directory_symlink(elsewhere, links / "to-elsewhere");
  add(links / "to-elsewhere");
  EXPECT_EQ(folder_count(), "2");
}

TEST_F(LibraryCommands, parallel_adds_never_register_overlapping_folders) {
  // Nested folders added all at once: the check and the insert of one add are one step, so
  // exactly one of each nested chain can win, whatever the interleaving.
  const fs::path root = make_dir("race");
  std::vector<std::string> chain;
  fs::path dir = root;
  for (int depth = 0; depth < 6; ++depth) {
    // Appends to the previous path, so the chain is d0, d0/d1 and so on down to d0/d1/d2/d3/d4/d5.
    // Any two of them overlap, so at most one can be registered.
    dir /= "d" + std::to_string(depth);
    fs::create_directories(dir);
    chain.push_back(dir.string());
  }
  for (int round = 0; round < 10; ++round) {
    // Has one count per path, so no thread goes on until each of them has arrived, which makes the
    // registrations collide as closely as possible.
    std::latch start(static_cast<std::ptrdiff_t>(chain.size()));
    std::vector<std::future<Result<RegisteredFolder>>> adds;
    for (const std::string& path : chain) {
      // The async launch policy is required: a deferred task would run only inside get(), and the
      // first one would wait at the latch for tasks that had not started.
      adds.push_back(std::async(std::launch::async, [&, path] {
        start.arrive_and_wait();
        // Calls the registration step directly, without a scan or a watcher, so the race is
        // confined to the check and the insert.
        return register_library_folder(path, state_->data_dir, *state_->db);
      }));
    }
    int registered = 0;
    for (auto& added : adds) {
      // Waiting for each result also ensures that no thread still uses the latch or the database
      // when the round ends.
      Result<RegisteredFolder> folder = added.get();
      if (folder.ok()) {
        ++registered;
      } else {
        EXPECT_THAT(folder.error(), HasSubstr("Folder overlaps the library folder")) << round;
      }
    }
    EXPECT_EQ(registered, 1) << round;
    EXPECT_EQ(folder_count(), "1") << round;
    // Empties the table so the next round starts without a winner; otherwise all six adds would
    // fail.
    library_.exec("DELETE FROM folders");
  }
}

TEST_F(LibraryCommands, paths_with_unusual_characters_are_stored_and_found_as_written) {
  // Covers SQL quotes, the LIKE wildcards % and _, a backslash and a newline, which are legal in
  // file names here, multi-byte text, and text that reads like a statement. The names are
  // siblings, so no add is refused as an overlap.
  const std::vector<std::string> names = {"it's \"quoted\"", "100% _wild_",
                                          "back\\slash",     "new\nline",
                                          "été 写真 📷",      "; DROP TABLE files; --"};
  for (const std::string& name : names) {
    const fs::path dir = photos(name, {name + ".jpg"});
    const int64_t id = add(dir);
    const Result<Json> records = call("get_photos", {{"folderId", id}});
    ASSERT_TRUE(records.ok()) << name;
    // Each folder holds one photo, so a second record would mean that a wildcard in the name had
    // matched another folder's rows.
    ASSERT_EQ(records->size(), 1u) << name;
    EXPECT_EQ((*records)[0]["path"], (dir / (name + ".jpg")).string());
  }
  EXPECT_EQ(folder_count(), std::to_string(names.size()));
}

TEST_F(LibraryCommands, remove_folder_drops_its_rows_and_watcher_and_bumps_the_generation) {
  const fs::path kept = photos("kept", {"k.jpg"});
  const fs::path gone = photos("gone", {"g1.jpg", "g2.jpg"});
  add(kept);
  const int64_t gone_id = add(gone);
  ASSERT_EQ(watched_paths().size(), 2u);

  EXPECT_EQ(answer("remove_folder", {{"id", gone_id}}), "null");
  EXPECT_THAT(logged(), Contains("INFO vorn: remove_folder " + std::to_string(gone_id)));
  // Two folders were added before this and the value is 1, so adding does not bump the generation;
  // each removal does, once.
  EXPECT_EQ(state_->queue_generation->load(), 1u);
  EXPECT_THAT(filenames("get_photos", {{"folderId", nullptr}}), ElementsAre("k.jpg"));
  EXPECT_THAT(watched_paths(), ElementsAre(kept.string()));
  EXPECT_TRUE(fs::exists(gone / "g1.jpg"));  // nothing on disk is touched

  // An id without a folder still succeeds and still bumps the generation.
  EXPECT_EQ(answer("remove_folder", {{"id", 9999}}), "null");
  EXPECT_EQ(state_->queue_generation->load(), 2u);

  // The last folder gone: nothing is watched any more.
  const Result<Json> folders = call("get_folders", {});
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(answer("remove_folder", {{"id", (*folders)[0]["id"]}}), "null");
  EXPECT_THAT(watched_paths(), IsEmpty());
}

TEST_F(LibraryCommands, a_folder_removed_during_its_first_scan_is_reported_and_leaves_nothing) {
  const fs::path dir = photos("short-lived", {"a.jpg", "b.jpg"});
  // Hold the scans' one thread so the first scan waits until the folder is removed.
  std::latch release(1);
  // The job refers to the local latch, so the latch has to be released and outlive the wait. With
  // the thread held, the add can register its folder but cannot begin to scan.
  runtime_.spawn_blocking(JobKind::kScans, [&] { release.wait(); });
  auto added = std::make_shared<std::promise<Result<Json>>>();
  // Dispatched with a callback so the test can go on and remove the folder while the add is still
  // unanswered. The promise is shared with that callback, which may run on another thread.
  dispatch_command({state_, app_, &runtime_}, "add_folder", Json({{"path", dir.string()}}).dump(),
                   [added](Result<Json> result) { added->set_value(std::move(result)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The row appears before the scan starts, so waiting for it shows that the add has reached the
  // point where it depends on the held thread.
  while (folder_count() != "1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(folder_count(), "1");
  const std::string id = library_.value("SELECT id FROM folders");
  // This answer arrives while the scan thread is still held, so a removal does not have to wait
  // for a running scan.
  EXPECT_EQ(answer("remove_folder", {{"id", std::stoll(id)}}), "null");
  release.count_down();

  std::future<Result<Json>> answer_of_add = added->get_future();
  // A bounded wait turns an add that never answers into a test failure instead of a hang.
  ASSERT_EQ(answer_of_add.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(test::shown(answer_of_add.get()),
            "error: Folder was removed from the library while it was being scanned");
  // The scan ran after the removal, so file rows written now would belong to a folder that no
  // longer exists.
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM files"), "0");
  EXPECT_EQ(folder_count(), "0");
  EXPECT_THAT(watched_paths(), IsEmpty());
}

TEST_F(LibraryCommands, scan_folders_reports_progress_per_two_folders_then_completes) {
  const fs::path one = photos("one", {"1.jpg"});
  const fs::path two = photos("two", {"2a.jpg", "2b.jpg"});
  const fs::path three = photos("three", {"3.jpg"});
  // Registered without a scan, so scan_folders finds every file new.
  std::vector<int64_t> ids;
  for (const fs::path& dir : {one, two, three})
    ids.push_back(*state_->db->insert_folder(dir.string()));
  // get_folders lists newest first; equal creation times keep insertion order by id.
  const Result<Json> folders = call("get_folders", {});
  ASSERT_TRUE(folders.ok());
  // The scan goes through the folders in the order get_folders lists them, so that order is read
  // back and not assumed.
  std::vector<int64_t> order;
  for (const Json& folder : *folders) order.push_back(folder["id"]);

  const Result<Json> first = call("scan_folders", {});
  ASSERT_TRUE(first.ok()) << test::shown(first);
  std::map<int64_t, int> files_in = {{ids[0], 1}, {ids[1], 2}, {ids[2], 1}};
  Json expected = Json::array();
  // Each triple is folder id, new files, deleted files. Folder two, for example, gives [id, 2, 0]
  // on the first scan.
  for (int64_t id : order) expected.push_back(Json::array({id, files_in[id], 0}));
  EXPECT_EQ(*first, expected);
  // Progress is cumulative: with three folders the first event carries two triples, the second
  // carries all three because the scan has ended, and the complete event repeats the full list.
  const Json first_two = Json::array({expected[0], expected[1]});
  EXPECT_THAT(sink_->events(),
              ElementsAre("scan-progress " + first_two.dump(), "scan-progress " + expected.dump(),
                          "scan-complete " + expected.dump()));
  EXPECT_EQ(queued_ids(4).size(), 4u);
  EXPECT_EQ(watched_paths().size(), 3u);

  // Unchanged but for one vanished file: only its deletion is reported.
  fs::remove(two / "2b.jpg");
  const Result<Json> second = call("scan_folders", {});
  ASSERT_TRUE(second.ok());
  // Folder two gives [id, 0, 1] and the other two give [id, 0, 0]; unchanged files do not count as
  // new.
  for (const Json& triple : *second) {
    EXPECT_EQ(triple, Json::array({triple[0], 0, triple[0] == ids[1] ? 1 : 0}));
  }
}

TEST_F(LibraryCommands, scan_folders_keeps_the_rows_of_a_folder_gone_from_disk) {
  const fs::path dir = photos("vanishing", {"a.jpg", "b.jpg"});
  const int64_t id = add(dir);
  fs::remove_all(dir);
  // Both files are missing, yet the deleted count is 0: a missing folder is treated as
  // unavailable, unlike a single file that vanished from a folder still present.
  EXPECT_EQ(answer("scan_folders", {}), Json::array({Json::array({id, 0, 0})}).dump());
  EXPECT_EQ(filenames("get_photos", {{"folderId", id}}).size(), 2u);
}

TEST_F(LibraryCommands, folder_of_an_unplugged_drive_keeps_its_photos_and_edits) {
  const fs::path drive = photos("drive", {"a.jpg", "trip/b.jpg"});
  const int64_t id = add(drive);
  test::edit_every_photo(library_.file());
  const std::string before = test::photos_with_edits(library_.file());
  const fs::path away = make_dir("unplugged");
  // Only the contents move, so the directory itself stays behind empty, like a mount point without
  // its drive. The add below needs it, since add_folder refuses a path that does not exist.
  test::move_contents(drive, away);

  EXPECT_EQ(answer("scan_folders", {}), Json::array({Json::array({id, 0, 0})}).dump());
  EXPECT_THAT(logged(),
              Contains("WARN vorn::scanner: folder offline, nothing changed: " + drive.string()));
  EXPECT_EQ(add(drive), id);  // adding it again is a rescan too
  // The comparison covers the edits as well as the rows. Deleting and later re-indexing the photos
  // would restore the file names but lose what the user had changed.
  EXPECT_EQ(test::photos_with_edits(library_.file()), before);

  test::move_contents(away, drive);
  EXPECT_EQ(answer("scan_folders", {}), Json::array({Json::array({id, 0, 0})}).dump());
  // The returning files are matched to the rows that were kept: no new files are counted and the
  // edits are still there.
  EXPECT_EQ(test::photos_with_edits(library_.file()), before);
}

TEST_F(LibraryCommands, scan_folders_finishes_the_other_folders_when_one_fails) {
  const fs::path good = photos("good", {"g1.jpg", "g2.jpg"});
  const fs::path bad = photos("bad", {"b.jpg"});
  const int64_t good_id = *state_->db->insert_folder(good.string());
  const int64_t bad_id = *state_->db->insert_folder(bad.string());
  // The failing folder is listed first (newest), so it comes before the good one.
  library_.exec("UPDATE folders SET created_at=id");
  // The trigger aborts inserts for the bad folder alone, and its message comes back as the reason
  // in the command's error.
  library_.exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.folder_id=" +
                std::to_string(bad_id) + " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");

  EXPECT_EQ(answer("scan_folders", {}),
            "error: Scanning failed for " + bad.string() + ": disk on fire");
  // The failed folder has no triple at all, not one with zeros, so listeners can tell which
  // folders were scanned.
  const Json good_only = Json::array({Json::array({good_id, 2, 0})});
  EXPECT_THAT(sink_->events(), ElementsAre("scan-progress " + good_only.dump(),
                                           "scan-complete " + good_only.dump()));
  EXPECT_EQ(queued_ids(2).size(), 2u);
  std::vector<std::string> watched = watched_paths();
  std::sort(watched.begin(), watched.end());
  // The folder that failed is watched too: a scan error does not take it out of service.
  EXPECT_THAT(watched, ElementsAre(bad.string(), good.string()));
}

TEST_F(LibraryCommands, scan_folders_that_changes_nothing_keeps_the_watcher_in_service) {
  const fs::path dir = photos("steady", {"a.jpg"});
  add(dir);
  // Returns a shared owner, not a raw pointer. Holding `before` keeps the old state alive, so a
  // new state cannot reuse its address and compare equal by chance.
  auto in_service = [&] {
    const MutexLock lock(state_->watcher->mutex);
    return state_->watcher->state;
  };
  const std::shared_ptr<WatcherState> before = in_service();
  ASSERT_NE(before, nullptr);
  ASSERT_TRUE(call("scan_folders", {}).ok());
  EXPECT_EQ(in_service(), before);

  write_file(dir / "new.jpg", "image bytes");
  ASSERT_TRUE(call("scan_folders", {}).ok());
  // One new file is enough to replace the state, while the scan without changes above left the
  // same object in place.
  EXPECT_NE(in_service(), before);
}

TEST_F(LibraryCommands, scan_folders_watches_a_folder_again_once_it_is_back_on_disk) {
  const int64_t here = add(photos("here", {"a.jpg"}));
  const fs::path drive = photos("drive", {"b.jpg"});
  const int64_t drive_id = add(drive);
  auto watched_ids = [&] {
    const MutexLock lock(state_->watcher->mutex);
    return state_->watcher->state ? state_->watcher->state->watched_ids : std::vector<int64_t>{};
  };
  // The drive is unplugged when the watcher starts (another folder's removal restarts it).
  const fs::path away = library_.dir() / "unplugged";
  // Moves the directory itself, so the path is gone altogether and cannot be watched.
  fs::rename(drive, away);
  const int64_t other = add(photos("other", {}));
  ASSERT_EQ(answer("remove_folder", {{"id", other}}), "null");
  ASSERT_EQ(watched_ids(), std::vector<int64_t>{here});

  // Plugged in again: a refresh changes no row, and still puts the drive under watch.
  fs::rename(away, drive);
  ASSERT_TRUE(call("scan_folders", {}).ok());
  // The ids are expected in ascending order, so min and max spell that out without assuming which
  // folder got the lower one.
  EXPECT_THAT(watched_ids(), ElementsAre(std::min(here, drive_id), std::max(here, drive_id)));
  write_file(drive / "new.jpg", "image bytes");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // No scan is requested after the file was written, so the second photo can only come from the
  // watcher. The command is asked repeatedly because file events arrive with a delay.
  while (filenames("get_photos", {{"folderId", drive_id}}).size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(filenames("get_photos", {{"folderId", drive_id}}),
              ::testing::UnorderedElementsAre("b.jpg", "new.jpg"));

  // Unplugged again: the next refresh stops watching it.
  fs::rename(drive, away);
  ASSERT_TRUE(call("scan_folders", {}).ok());
  EXPECT_EQ(watched_ids(), std::vector<int64_t>{here});
}

TEST_F(LibraryCommands, add_folder_answers_a_failed_scan_as_an_error_and_keeps_the_folder) {
  const fs::path dir = photos("failing", {"a.jpg", "b.jpg"});
  library_.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'disk on fire'); "
      "END");
  EXPECT_EQ(answer("add_folder", {{"path", dir.string()}}),
            "error: Scanning failed for " + dir.string() + ": disk on fire");
  EXPECT_THAT(logged(), Contains("ERROR vorn: initial scan failed: disk on fire"));
  EXPECT_EQ(folder_count(), "1");  // registered: the next refresh scans it again

  library_.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(call("scan_folders", {}).ok());
  // Both files are indexed by the refresh, so the failed first scan left nothing that would make
  // them look already known.
  EXPECT_EQ(filenames("get_photos", {}).size(), 2u);
}

TEST_F(LibraryCommands, scan_folders_without_folders_answers_empty_after_one_complete_event) {
  // With no folders there is no progress to report, but the complete event is still sent so that a
  // listener waiting for the end gets one.
  EXPECT_EQ(answer("scan_folders", {}), "[]");
  EXPECT_THAT(sink_->events(), ElementsAre("scan-complete []"));
}

// Adds made-up rows to the same library. Since the paths do not exist on disk, a search that
// touched the files would show up here.
class SearchCommands : public LibraryCommands {
 protected:
  // Rows without files: the searches read the library only. Later rows are newer.
  void add_rows(const std::vector<std::string>& names) {
    const int64_t folder = *library_.db().insert_folder("/lib");
    int64_t mtime = 1000;
    for (const std::string& name : names) {
      // The time rises by one per row, starting at 1001, so newest first means the reverse of the
      // order in `names`.
      ASSERT_TRUE(
          library_.db().upsert_file(folder, "/lib/" + name, "/lib/" + name, name, 1, ++mtime).ok());
    }
  }
};

TEST_F(SearchCommands, search_files_trims_lowers_and_searches_synonyms_before_the_query) {
  add_rows({"kitty-old.jpg", "cat-old.jpg", "cat-and-kitty.jpg", "cats.jpg", "été-beach.jpg",
            "summer.jpg", "dog.jpg"});
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // Trace of the first case: the query becomes "cat". "kitty" finds cat-and-kitty (1003) and
  // kitty-old (1001); "cat" then finds cats (1004), skips cat-and-kitty as already listed, and
  // adds cat-old (1002). So the newest match, cats.jpg, comes third, because synonym order
  // outranks age.
  const std::vector<Case> cases = {
      // synonym "kitty" first (newest first), then "cat"; a photo found twice is listed once.
      {"  Cat \t", {"cat-and-kitty.jpg", "kitty-old.jpg", "cats.jpg", "cat-old.jpg"}},
      // contains a key, but is none: no synonyms
      {"cats", {"cats.jpg"}},
      // full Unicode lower-casing and White_Space trimming (ideographic space)
      {"\u3000ÉTÉ\u00a0", {"summer.jpg", "été-beach.jpg"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    // Compares whole vectors, so the order of the results is checked along with their content.
    EXPECT_EQ(filenames("search_files", {{"query", c.query}}), c.expected) << c.query;
  }
  EXPECT_THAT(logged(), Contains("INFO vorn: search_files query=nothing"));

  // A blank query answers what get_photos answers for the whole library.
  const std::string all = answer("get_photos", {{"folderId", nullptr}});
  for (const char* blank : {"", "   ", "\u2003"}) {
    EXPECT_EQ(answer("search_files", {{"query", blank}}), all);
  }
}

TEST_F(SearchCommands, search_description_matches_the_query_exactly_as_sent) {
  add_rows({"a.jpg", "b.jpg"});
  // Id 1 is the first row inserted, a.jpg; the other photo has no description and must not match.
  ASSERT_TRUE(library_.db().update_description(1, "Sunset at the beach").ok());
  EXPECT_THAT(filenames("search_description", {{"query", "the BEACH"}}), ElementsAre("a.jpg"));
  // The description ends in "beach", so the trailing blank finds nothing; unlike search_files,
  // this command does not trim. Case, however, is ignored, as the line before shows.
  EXPECT_THAT(filenames("search_description", {{"query", "the beach "}}), IsEmpty());
  EXPECT_THAT(logged(), Contains("INFO vorn: search_description query=the beach "));
}

// "name(count)[children]" for a whole tree.
std::string shape(const Json& node) {
  std::string text = node["name"].get<std::string>() + "(" + node["count"].dump() + ")";
  if (!node["children"].empty()) {
    text += "[";
    for (const Json& child : node["children"]) text += shape(child) + ",";
    // The loop leaves a comma after the last child, and this turns it into the closing bracket,
    // giving for example "root(3)[a(1),b(2)]". A node without children gets no brackets.
    text.back() = ']';
  }
  return text;
}

TEST_F(LibraryCommands, folder_tree_lists_visible_subfolders_in_byte_order_and_counts_below) {
  std::string chain = "a";
  // Builds a/d2/d3 and so on to d13, thirteen levels with "a" as the first, one deeper than the
  // tree shows.
  for (int level = 2; level <= 13; ++level) chain += "/d" + std::to_string(level);
  const fs::path dir = photos("tree", {"top.jpg", "b/1.jpg", "A/2.jpg", "A/3.jpg",
                                       ".hidden/inner/4.jpg", chain + "/deepest.jpg"});
  fs::create_symlink(dir / "A", dir / "link-to-A");
  const int64_t id = add(dir);

  const Result<Json> tree = call("get_folder_tree", {});
  ASSERT_TRUE(tree.ok()) << test::shown(tree);
  ASSERT_EQ(tree->size(), 1u);
  const Json& root = (*tree)[0];
  std::vector<std::string> keys;
  // Collected in the order they are iterated, so the test fixes the order of the keys as well as
  // their names.
  for (const auto& item : root.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("name", "path", "root_id", "count", "children"));
  EXPECT_EQ(root["name"], dir.string());
  EXPECT_EQ(root["root_id"], id);

  // The chain shows 12 levels; the photo on the 13th counts in all of them.
  std::string levels = "a(1)";
  for (int level = 2; level <= 12; ++level) levels = levels + "[d" + std::to_string(level) + "(1)";
  // One closing bracket for each of the levels 2 to 12, which are eleven.
  levels += std::string(11, ']');
  // The root counts six photos: top.jpg, one in b, two in A, the one below .hidden and the deepest
  // one. The hidden folder and the link are not listed, but the hidden photo still counts.
  EXPECT_EQ(shape(root), dir.string() + "(6)[A(2)," + levels + ",b(1)]");
  // Index 1 is "a", since upper-case "A" sorts before it by bytes. Eleven steps down from there
  // reach d12, whose path is the parent of d13.
  const Json* node = &root["children"][1];
  for (int level = 2; level <= 12; ++level) node = &(*node)["children"][0];
  EXPECT_EQ((*node)["path"], (dir / chain).parent_path().string());
  EXPECT_EQ((*node)["root_id"], id);
  // d13 exists on disk but is cut off, so the last level shown looks like a leaf.
  EXPECT_THAT((*node)["children"], IsEmpty());

  // A folder whose directory is gone: a bare root that still counts its rows.
  fs::remove_all(dir);
  const Result<Json> bare = call("get_folder_tree", {});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(shape((*bare)[0]), dir.string() + "(6)");
}

TEST_F(LibraryCommands, folder_tree_orders_siblings_by_bytes_and_counts_only_their_own_folder) {
  const fs::path first = photos("first", {"b/1.jpg", "A/2.jpg", "a/3.jpg", "a/4.jpg"});
  // A second folder whose keys begin like the first one's: its photos count only for itself.
  const fs::path second = photos("first-more", {"a/5.jpg"});
  add(first);
  add(second);
  const Result<Json> tree = call("get_folder_tree", {});
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> shapes;
  for (const Json& root : *tree) shapes.push_back(shape(root));
  // The roots are compared in any order, because two folders added at nearly the same time may
  // have equal creation times. Within a root the order is fixed: "A", "a", "b".
  EXPECT_THAT(shapes, ::testing::UnorderedElementsAre(second.string() + "(1)[a(1)]",
                                                      first.string() + "(4)[A(1),a(2),b(1)]"));
}

// get_photos with its body as the page sends it: none, empty, or naming a folder.
using GetPhotosCommand = test::DispatchTest;

TEST_F(GetPhotosCommand, get_photos_lists_all_folders_or_one_newest_first) {
  const int64_t first = library_.add_folder("/p/one");
  const int64_t second = library_.add_folder("/p/two");
  // The last argument is the time that sorts the photos. The values are interleaved across the two
  // folders, so grouping by folder would give a different order than sorting by age.
  const int64_t old_photo = library_.add_file(first, "old.jpg", 100);
  const int64_t new_photo = library_.add_file(first, "new.jpg", 300);
  const int64_t other = library_.add_file(second, "other.jpg", 200);

  auto ids = [&](std::string_view body) {
    Result<Json> photos = call("get_photos", body);
    std::vector<int64_t> found;
    if (!photos.ok()) return found;
    for (const Json& photo : *photos) found.push_back(photo.at("id").get<int64_t>());
    return found;
  };
  // By time this is 300, 200, 100, with the second folder's photo between the two of the first.
  const std::vector<int64_t> all = {new_photo, other, old_photo};
  EXPECT_EQ(ids("{}"), all);
  EXPECT_EQ(ids(""), all);
  EXPECT_EQ(ids(R"({"folderId": null})"), all);
  EXPECT_EQ(ids(R"({"folderId": )" + std::to_string(first) + "}"),
            (std::vector<int64_t>{new_photo, old_photo}));
  // An id that belongs to no folder selects nothing; it does not fall back to the whole library.
  EXPECT_EQ(ids(R"({"folderId": 999})"), std::vector<int64_t>{});

  Result<Json> one = call("get_photos", R"({"folderId": )" + std::to_string(second) + "}");
  ASSERT_TRUE(one.ok());
  // The path is the one add_file stored, built from the folder's id and not from "/p/two", so the
  // command hands back the stored path and does not join it anew.
  EXPECT_EQ(one->at(0).at("path"), "/photos/" + std::to_string(second) + "/other.jpg");
  EXPECT_EQ(one->at(0).at("folder_id"), second);
}

}  // namespace
}  // namespace vorn
