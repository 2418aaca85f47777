/*
 * Runs the export and delete commands on real folders and compares the answer, the log and what is
 * left on disk, then checks that settings come back as sent. Many tests first add library rows and
 * then remove, replace or relink the files, so that row and disk disagree when the command runs.
 * listing() turns a folder into a map, which makes an extra, lost or overwritten entry show up as
 * a difference. Errors a disk does not give on demand come from FailingFileOps, which must be
 * placed in state_->file_ops before the command is sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "command_fixture.h"
#include "platform/file_ops.h"
#include "swapped_folder.h"
#include "utils/path_key.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CommandTest;
using test::read_file;
using test::write_file;

// Every entry of the folder with its content (a folder reads as "<dir>", a link as "-> TARGET").
std::map<std::string, std::string> listing(const fs::path& dir) {
  // A map sorts by name, so the comparison does not depend on the order in which the system lists
  // a folder. Subfolders are not entered.
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // read as "<dir>", and a dead link would end up in read_file.
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = read_file(entry.path());
    }
  }
  return entries;
}

using FileCommands = CommandTest;

TEST_F(FileCommands, export_takes_the_first_free_name_and_never_replaces_an_entry) {
  struct NameCase {
    std::string filename;
    std::vector<std::string> taken;  // files already in the destination
    std::string expected;
    bool taken_by_folder = false;      // the first name is a folder
    bool taken_by_dead_link = false;   // the first name is a link to nothing
  };
  // The number goes before the last dot and what follows it, so "arch.tar.gz" becomes "arch.tar
  // (1).gz" and "a." becomes "a (1).". A leading dot starts no extension, hence ".x (1)". With
  // "photo.jpg" and "photo (1).jpg" taken, the count moves on to 2.
  const std::vector<NameCase> cases = {
      {"photo.jpg", {}, "photo.jpg"},
      {"photo.jpg", {"photo.jpg", "photo (1).jpg"}, "photo (2).jpg"},
      {"README", {"README"}, "README (1)"},
      {".x", {".x"}, ".x (1)"},
      {"a.", {"a."}, "a (1)."},
      {"arch.tar.gz", {"arch.tar.gz"}, "arch.tar (1).gz"},
      {"photo.jpg", {}, "photo (1).jpg", true},
      {"photo.jpg", {}, "photo (1).jpg", false, true},
  };
  // Stays empty through the whole test. The dead link points into it, so a file appearing here
  // would mean that an export wrote through the link.
  const fs::path sources = make_dir("sources");
  int n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.filename + " -> " + c.expected);
    const fs::path source_dir = make_dir("src" + std::to_string(n));
    // The number goes up here, after the source folder has used it, so both folders of a case
    // share one number and no case sees the files of another.
    const fs::path dest = make_dir("dest" + std::to_string(n++));
    const int64_t id = add_photo_file(source_dir, c.filename, "new " + c.filename);
    std::map<std::string, std::string> before;
    for (const std::string& name : c.taken) write_file(dest / name, "old " + name);
    if (c.taken_by_folder) fs::create_directory(dest / c.filename);
    // A check that follows links, such as fs::exists, reports a dead link as absent. The export
    // must still treat the name as taken.
    if (c.taken_by_dead_link) fs::create_symlink(sources / "nowhere.jpg", dest / c.filename);
    // Taken after the blockers are in place, so they are part of what must survive unchanged.
    before = listing(dest);

    EXPECT_EQ(answer("export_files", {{"fileIds", {id}}, {"destDir", dest.string()}}), "1");
    std::map<std::string, std::string> expected = before;
    expected[c.expected] = "new " + c.filename;
    // The full map is compared: the old entries with their old content plus exactly one new name.
    EXPECT_EQ(listing(dest), expected);  // nothing replaced, no temporary file left
    EXPECT_FALSE(fs::exists(sources / "nowhere.jpg"));  // never written through the link
  }
}

TEST_F(FileCommands, export_of_same_names_and_into_the_photo_s_own_folder_numbers_the_copies) {
  const fs::path one = make_dir("one");
  const fs::path two = make_dir("two");
  const fs::path dest = make_dir("dest");
  const int64_t first = add_photo_file(one, "name.jpg", "first");
  const int64_t second = add_photo_file(two, "name.jpg", "second");
  // Copies are named in the order of the ids, so the first photo gets the plain name and the
  // second finds it taken.
  EXPECT_EQ(answer("export_files", {{"fileIds", {first, second}}, {"destDir", dest.string()}}),
            "2");
  EXPECT_EQ(listing(dest), (std::map<std::string, std::string>{{"name.jpg", "first"},
                                                              {"name (1).jpg", "second"}}));
  EXPECT_EQ(logged(), std::vector<std::string>{"INFO vorn: export_files: copied 2 files to " +
                                               dest.string()});

  // Source and destination are the same folder here, so the photo's own file takes up the name.
  // The copy is numbered and the original keeps its content.
  EXPECT_EQ(answer("export_files", {{"fileIds", {first}}, {"destDir", one.string()}}), "1");
  EXPECT_EQ(listing(one), (std::map<std::string, std::string>{{"name.jpg", "first"},
                                                             {"name (1).jpg", "first"}}));
}

// The id of a process that has ended, as an export killed mid-way leaves it behind.
pid_t ended_process() {
  const pid_t child = ::fork();
  // The child leaves with _exit, which skips exit handlers and the flushing of buffers copied from
  // the test process; a plain exit could print pending test output twice.
  if (child == 0) ::_exit(0);
  // Waiting for the child matters: until it is collected, an ended process still holds its id and
  // a probe by signal finds it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(FileCommands, export_removes_the_partial_copies_of_an_ended_run_and_nothing_else) {
  const fs::path dest = make_dir("dest");
  const int64_t id = add_photo_file(make_dir("src"), "a.jpg", "photo");
  // Partial copies are named by process id and a number, as in ".vorn-export-PID-3.part". The id
  // is what tells a leftover from a copy still being written.
  const std::string dead = ".vorn-export-" + std::to_string(ended_process());
  write_file(dest / (dead + "-3.part"), "half a photo");
  // Each entry misses one condition for removal. The first two carry ids of running processes,
  // this one and process 1; the others differ from the name pattern at the start, in the id or at
  // the end.
  const std::map<std::string, std::string> kept = {
      {".vorn-export-" + std::to_string(::getpid()) + "-99.part", "this run's copy"},
      {".vorn-export-1-0.part", "a running program's copy"},
      {"holiday.part", "the user's own file"},
      {".vorn-export-x-1.part", "not a name of ours"},
      {dead + "-4.part.bak", "not a name of ours either"},
  };
  for (const auto& [name, content] : kept) write_file(dest / name, content);
  // The right name with an ended id is not enough: this link and the folder below stay because
  // they are not regular files.
  fs::create_symlink(dest / "holiday.part", dest / (dead + "-5.part"));
  fs::create_directory(dest / (dead + "-6.part"));

  EXPECT_EQ(answer("export_files", {{"fileIds", {id}}, {"destDir", dest.string()}}), "1");
  std::map<std::string, std::string> expected = kept;
  expected["a.jpg"] = "photo";
  expected[dead + "-5.part"] = "-> " + (dest / "holiday.part").string();
  expected[dead + "-6.part"] = "<dir>";
  EXPECT_EQ(listing(dest), expected);
  // Three entries carry the ended process id but the count is 1, since the link and the folder are
  // not touched.
  EXPECT_THAT(logged(), ::testing::Contains("INFO vorn: export: removed 1 partial copies of an "
                                            "interrupted export in " +
                                            dest.string()));
}

TEST_F(FileCommands, export_keeps_the_source_s_times_and_permission_bits) {
  const fs::path source_dir = make_dir("src");
  const fs::path dest = make_dir("dest");
  const int64_t id = add_photo_file(source_dir, "p.jpg", "x");
  // Two days back, so the time a fresh copy gets by itself cannot pass for the source's time.
  const fs::file_time_type when = fs::last_write_time(source_dir / "p.jpg") - std::chrono::hours(48);
  fs::last_write_time(source_dir / "p.jpg", when);
  fs::permissions(source_dir / "p.jpg", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(answer("export_files", {{"fileIds", {id}}, {"destDir", dest.string()}}), "1");
  EXPECT_EQ(fs::last_write_time(dest / "p.jpg"), when);
  EXPECT_EQ(fs::status(dest / "p.jpg").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
}

TEST_F(FileCommands, export_warns_per_photo_and_stops_only_at_a_library_failure) {
  const fs::path source_dir = make_dir("src");
  const fs::path dest = make_dir("dest");
  const fs::path file = make_dir("f") / "plain.txt";
  write_file(file, "x");
  const int64_t kept = add_photo_file(source_dir, "kept.jpg", "kept");
  const int64_t gone = add_photo_file(source_dir, "gone.jpg", "gone");
  fs::remove(source_dir / "gone.jpg");
  // A file name that is not one path component must not write outside the destination.
  const int64_t escaping = add_photo_file(source_dir, "esc.jpg", "esc");
  // Changes just the file name column. The path still leads to an existing esc.jpg, so the source
  // can be read and the refusal has to come from the name.
  library_.exec("UPDATE files SET filename = '../escaped.jpg' WHERE id = " +
                std::to_string(escaping));
  const std::string to = dest.string();

  EXPECT_EQ(answer("export_files", {{"fileIds", Json::array()}, {"destDir", to}}),
            "error: no files selected");
  EXPECT_EQ(answer("export_files", {{"fileIds", {kept}}, {"destDir", to + "/missing"}}),
            "error: destination is not a folder: " + to + "/missing");
  EXPECT_EQ(answer("export_files", {{"fileIds", {kept}}, {"destDir", file.string()}}),
            "error: destination is not a folder: " + file.string());
  EXPECT_EQ(answer("export_files", {{"fileIds", {kept}}, {"destDir", ""}}),
            "error: destination is not a folder: ");
  // The string goes on after a zero byte. A system call would stop reading there and find the
  // existing folder, so the command must refuse the text as a whole and repeat it whole in the
  // error.
  const std::string cut = to + std::string(1, '\0') + "x";  // names another folder
  EXPECT_EQ(answer("export_files", {{"fileIds", {kept}}, {"destDir", cut}}),
            "error: destination is not a folder: " + cut);
  // None of the refused calls above created anything in the destination.
  EXPECT_TRUE(listing(dest).empty());

  // The two photos that fail come first, so the copy of the third shows that the export went on
  // after them.
  EXPECT_EQ(answer("export_files", {{"fileIds", {gone, escaping, kept}}, {"destDir", to}}), "1");
  const std::string gone_path = (source_dir / "gone.jpg").string();
  const std::string escaping_path = (source_dir / "esc.jpg").string();
  // The list starts with the warnings for these three photos, so the calls refused for their
  // destination or empty list logged nothing.
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "WARN vorn: export: source missing: " + gone_path,
                          "WARN vorn: export: copy failed for " + escaping_path +
                              ": not a plain file name",
                          "INFO vorn: export_files: copied 1 files to " + to}));
  // This is where "../escaped.jpg" would land when joined to the destination.
  EXPECT_FALSE(fs::exists(dest.parent_path() / "escaped.jpg"));

  // An id without a photo ends the export; the copies made before stay.
  const fs::path second_dest = make_dir("dest2");
  // The copy of the first photo is already made when 999 fails, and the error takes the place of
  // the count. delete_files differs: it passes over an unknown id.
  EXPECT_EQ(answer("export_files", {{"fileIds", {kept, 999, kept}}, {"destDir", second_dest}}),
            "error: file not found");
  EXPECT_EQ(listing(second_dest), (std::map<std::string, std::string>{{"kept.jpg", "kept"}}));
}

// The real file system, except that removing a path listed in `failures` fails with its error
// and that the export's metadata steps fail with theirs when set, as on a FAT stick.
class FailingFileOps : public FileOps {
 public:
  // A listed path fails without touching the disk, so the file is still there afterwards unless
  // the test has removed it itself.
  std::error_code remove_file(const std::string& folder, const std::string& path) override {
    const auto found = failures.find(path);
    if (found != failures.end()) return std::make_error_code(found->second);
    return system_file_ops()->remove_file(folder, path);
  }
  // Goes to the real disk even for paths in failures. That lets the delete command find out that a
  // file is gone although its removal reported an error.
  bool is_absent(const std::string& folder, const std::string& path) override {
    return system_file_ops()->is_absent(folder, path);
  }
  std::error_code set_permissions(int fd, mode_t mode) override {
    if (refused_permissions) return std::make_error_code(*refused_permissions);
    return system_file_ops()->set_permissions(fd, mode);
  }
  std::error_code set_times(int fd, const timespec& accessed, const timespec& modified) override {
    if (refused_times) return std::make_error_code(*refused_times);
    return system_file_ops()->set_times(fd, accessed, modified);
  }
  // Keyed by the full path text, which has to equal the path the command passes in; a different
  // spelling of the same file would be removed for real.
  std::map<std::string, std::errc> failures;
  // While empty, the real call is made. The test may change it between commands, as the object is
  // shared with the application state.
  std::optional<std::errc> refused_permissions;
  std::optional<std::errc> refused_times;
};

TEST_F(FileCommands,
       export_to_a_folder_that_refuses_permissions_or_times_still_copies_with_one_warning) {
  struct Case {
    std::optional<std::errc> permissions;
    std::optional<std::errc> times;
    std::string refusal;
  };
  // The wording of system errors depends on the platform, so the expected text is taken from the
  // same error codes that the fake returns.
  const std::string not_permitted =
      std::make_error_code(std::errc::operation_not_permitted).message();
  const std::string unsupported =
      std::make_error_code(std::errc::operation_not_supported).message();
  // The third case refuses both steps, and both reasons must share one warning, joined by a
  // semicolon.
  const Case cases[] = {
      {std::errc::operation_not_permitted, std::nullopt, "permission bits: " + not_permitted},
      {std::nullopt, std::errc::operation_not_supported, "times: " + unsupported},
      {std::errc::operation_not_permitted, std::errc::operation_not_permitted,
       "permission bits: " + not_permitted + "; times: " + not_permitted},
  };
  const fs::path source_dir = make_dir("src");
  const fs::perms source_perms = fs::perms::owner_read | fs::perms::group_read;
  std::vector<int64_t> ids;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    ids.push_back(add_photo_file(source_dir, name, std::string("content of ") + name));
    fs::permissions(source_dir / name, source_perms);
  }
  // An old time and a read-only mode make a copy with kept metadata differ from one with the
  // defaults of a new file.
  const fs::file_time_type when =
      fs::last_write_time(source_dir / "a.jpg") - std::chrono::hours(48);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) fs::last_write_time(source_dir / name, when);
  auto files = std::make_shared<FailingFileOps>();
  // The test keeps its own pointer to the object, so each case can set other refusals without
  // replacing it.
  state_->file_ops = files;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    files->refused_permissions = c.permissions;
    files->refused_times = c.times;
    const fs::path dest = make_dir("stick" + std::to_string(n++));
    EXPECT_EQ(answer("export_files", {{"fileIds", ids}, {"destDir", dest.string()}}), "3");
    EXPECT_EQ(listing(dest), (std::map<std::string, std::string>{{"a.jpg", "content of a.jpg"},
                                                                 {"b.jpg", "content of b.jpg"},
                                                                 {"c.jpg", "content of c.jpg"}}));
    // Three photos are refused the same step, yet one warning stands for the whole destination,
    // and all three still count as copied.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "WARN vorn: export: " + dest.string() +
                                " keeps the copies without their " + c.refusal,
                            "INFO vorn: export_files: copied 3 files to " + dest.string()}));
    // What the destination does take is still kept.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      // Reads in both directions: the bits match exactly when setting them was not refused. A
      // refusal of one step must not keep the other from being done.
      EXPECT_EQ(fs::status(dest / name).permissions() == source_perms, !c.permissions) << name;
      EXPECT_EQ(fs::last_write_time(dest / name) == when, !c.times) << name;
    }
  }
}

TEST_F(FileCommands, delete_keeps_the_row_of_a_file_that_stays_and_counts_only_removed_photos) {
  const fs::path dir = make_dir("photos");
  const int64_t removable = add_photo_file(dir, "removable.jpg", "r");
  const int64_t busy = add_photo_file(dir, "busy.jpg", "b");
  const int64_t gone = add_photo_file(dir, "gone.jpg", "g");
  const int64_t vanished = add_photo_file(dir, "vanished.jpg", "v");
  fs::remove(dir / "gone.jpg");
  fs::remove(dir / "vanished.jpg");
  // Gives the photo that will stay a rating, a tag and a colour, so that a lost or recreated row
  // would be noticed at the end.
  ASSERT_TRUE(library_.db().set_rating(busy, 4).ok());
  ASSERT_TRUE(library_.db().update_tags(busy, {"keep"}).ok());
  ASSERT_TRUE(library_.db().toggle_color_tag({busy}, "red").ok());
  auto removals = std::make_shared<FailingFileOps>();
  const std::string busy_path = (dir / "busy.jpg").string();
  const std::string vanished_path = (dir / "vanished.jpg").string();
  // The first error leaves its file on disk. The second is reported for a file that is already
  // gone, so the row must go too.
  removals->failures = {{busy_path, std::errc::device_or_resource_busy},
                        {vanished_path, std::errc::io_error}};  // failed, yet the file is gone
  state_->file_ops = removals;

  EXPECT_EQ(answer("delete_files", {{"fileIds", Json::array()}}), "error: no files selected");
  // Six ids give 3: removable, gone and vanished. busy is still on disk, 999 has no row, and the
  // repeated id counts once.
  EXPECT_EQ(answer("delete_files",
                   {{"fileIds", {removable, busy, gone, 999, vanished, removable}}}),
            "3");
  // gone.jpg gets no warning, because a file that is already missing is the result a delete wants.
  // vanished.jpg gets one for its error and is counted all the same.
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "WARN vorn: delete: remove failed for " + busy_path + ": " +
                    std::make_error_code(std::errc::device_or_resource_busy).message(),
                "WARN vorn: delete: remove failed for " + vanished_path + ": " +
                    std::make_error_code(std::errc::io_error).message(),
                "INFO vorn: delete_files: removed 3 files"}));
  EXPECT_EQ(listing(dir), (std::map<std::string, std::string>{{"busy.jpg", "b"}}));
  EXPECT_EQ(library_.value("SELECT GROUP_CONCAT(id) FROM files"), std::to_string(busy));
  // The photo that stayed on disk kept what the user gave it.
  EXPECT_EQ(library_.value("SELECT rating FROM files WHERE id = " + std::to_string(busy)), "4");
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM file_tags"), "1");
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM color_tags"), "1");
}

TEST_F(FileCommands, delete_never_removes_a_folder_that_took_the_photo_s_place) {
  const fs::path dir = make_dir("photos");
  const int64_t id = add_photo_file(dir, "p.jpg", "p");
  fs::remove(dir / "p.jpg");
  // The folder is empty, and a general removal such as std::filesystem::remove would delete it
  // just as it deletes a file.
  fs::create_directory(dir / "p.jpg");
  EXPECT_EQ(answer("delete_files", {{"fileIds", {id}}}), "0");
  EXPECT_TRUE(fs::is_directory(dir / "p.jpg"));
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM files"), "1");
}

// Folders on the way to a photo swapped for links, or a path that climbs out with "..", lead
// outside the library: nothing there is removed, the row stays and the warning says why.
TEST_F(FileCommands, delete_removes_nothing_outside_the_photo_s_library_folder) {
  const fs::path outside = make_dir("outside");
  const fs::path real_library = make_dir("real-lib");
  // Links are refused below the library folder, not for the folder itself. The last case goes
  // through this link and must succeed.
  const fs::path library = files_ / "lib";  // the library folder itself may be a link
  fs::create_directory_symlink(real_library, library);
  fs::create_directories(library / "sub" / "deep");
  const int64_t folder = library_.db().insert_folder(library.string()).value();
  // Adds just the row. The file is written separately because in most cases it lies outside the
  // library.
  const auto add_row = [&](const fs::path& file) {
    return library_.db()
        .upsert_file(folder, normalize_path(file), file.string(), file.filename().string(), 1, 100)
        .value();
  };
  struct Case {
    fs::path photo;         // the row's path
    fs::path outside_file;  // what a removal through the swapped path would reach
    std::string warning;    // empty: the photo is removed
  };
  const std::string linked = "a folder on the path is a link";
  // The second case puts the link one level higher than the file's own folder, so checking just
  // the parent would miss it. The third path, read as text, climbs above the library with its two
  // ".." steps. The last is an ordinary photo that shows deleting still works.
  const std::vector<Case> cases = {
      {library / "sub" / "b.jpg", outside / "b.jpg", linked},
      {library / "sub" / "deep" / "c.jpg", outside / "deep" / "c.jpg", linked},
      {library / "sub" / ".." / ".." / "outside" / "d.jpg", outside / "d.jpg",
       "the path does not lie inside its library folder"},
      {library / "e.jpg", {}, ""},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(add_row(c.photo));
    // Done while "sub" is still a real folder. Files for the refused cases are written straight to
    // the place outside, where a removal that follows the link would find them.
    if (c.outside_file.empty()) write_file(c.photo, "inside");
    if (!c.outside_file.empty()) {
      fs::create_directories(c.outside_file.parent_path());
      write_file(c.outside_file, "outside");
    }
  }
  // The scan saw real folders; then "sub" became a link to the folder outside.
  fs::remove_all(library / "sub");
  // The rows keep their old paths, which now lead through the link to existing files with the same
  // names.
  fs::create_directory_symlink(outside, library / "sub");

  EXPECT_EQ(answer("delete_files", {{"fileIds", ids}}), "1");
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo.string());
    if (c.warning.empty()) {
      EXPECT_FALSE(fs::exists(c.photo));
      continue;
    }
    // Reading the content proves that the file outside is both still there and unchanged.
    EXPECT_EQ(read_file(c.outside_file), "outside");
    expected.push_back("WARN vorn: delete: remove failed for " + c.photo.string() + ": " +
                       c.warning);
  }
  // Warnings come in the order of the ids and the summary with the count comes last.
  expected.push_back("INFO vorn: delete_files: removed 1 files");
  EXPECT_EQ(logged(), expected);
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM files"), "3");
}

TEST_F(FileCommands, export_copies_a_repeated_id_once) {
  const fs::path source_dir = make_dir("src");
  const fs::path dest = make_dir("dest");
  const int64_t photo = add_photo_file(source_dir, "p.jpg", "p");

  // Without dropping repeats the export would number them, from "p (1).jpg" up to "p (999).jpg".
  EXPECT_EQ(answer("export_files",
                   {{"fileIds", std::vector<int64_t>(1000, photo)}, {"destDir", dest.string()}}),
            "1");
  EXPECT_EQ(listing(dest), (std::map<std::string, std::string>{{"p.jpg", "p"}}));
}

TEST_F(FileCommands, export_copies_nothing_from_outside_the_photo_s_library_folder) {
  const test::SwappedFolder folders(files_ / "swap");
  const fs::path dest = make_dir("dest");
  const int64_t kept = add_photo_file(folders.library, "kept.jpg", "kept");
  // The two files share a name and differ in content, so a copy taken through the swapped folder
  // could be recognised by its text.
  write_file(folders.stand_in("b.jpg"), "outside");
  const fs::path inside = folders.inside("b.jpg");
  write_file(inside, "inside");
  const int64_t folder = library_.db().insert_folder(folders.library.string()).value();
  const int64_t swapped =
      library_.db()
          .upsert_file(folder, normalize_path(inside), inside.string(), "b.jpg", 6, 100)
          .value();
  const int64_t pipe = add_photo_file(folders.library, "pipe.jpg", "pipe");
  fs::remove(folders.library / "pipe.jpg");
  // Opening a named pipe for reading can block until someone writes to it. The export must see
  // that this is no regular file and treat the source as missing instead of waiting.
  ASSERT_EQ(::mkfifo((folders.library / "pipe.jpg").c_str(), 0600), 0);
  // The swap has to follow the writes above, since afterwards the same path no longer leads to the
  // folder inside the library.
  folders.swap();
  const std::string to = dest.string();

  // The good photo comes last, so its copy shows that neither refusal ended the export.
  EXPECT_EQ(answer("export_files", {{"fileIds", {swapped, pipe, kept}}, {"destDir", to}}), "1");
  EXPECT_EQ(
      logged(),
      (std::vector<std::string>{
          "WARN vorn: export: refused " + inside.string() + ": a folder on the path is a link",
          "WARN vorn: export: source missing: " + (folders.library / "pipe.jpg").string(),
          "INFO vorn: export_files: copied 1 files to " + to}));
  EXPECT_EQ(listing(dest), (std::map<std::string, std::string>{{"kept.jpg", "kept"}}));
}

TEST_F(FileCommands, delete_takes_id_lists_of_any_length) {
  const int64_t folder = library_.add_folder("/many");
  // No file exists behind these rows, and a missing file counts as removed, so the test measures
  // the handling of ids and not of the disk.
  const std::vector<int64_t> ids = library_.add_files(folder, 100'000);  // files already gone
  // Waits for each answer however long a loaded machine takes: the size is what is tested.
  const auto delete_all = [&](const std::vector<int64_t>& listed) {
    return test::shown(send("delete_files", {{"fileIds", listed}}).get());
  };
  // Unknown ids alone remove nothing and are no error.
  EXPECT_EQ(delete_all(test::unknown_ids(1'000'000)), "0");
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM files"), "100000");
  // Each id now appears twice with 100,000 others between, so dropping just neighbouring repeats,
  // or those within one chunk, would count too many.
  std::vector<int64_t> repeated = ids;
  repeated.insert(repeated.end(), ids.begin(), ids.end());
  EXPECT_EQ(delete_all(repeated), "100000");
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM files"), "0");
}

// get_setting and set_setting with their bodies as text: any key, any value, kept as sent.
using SettingCommands = test::DispatchTest;

TEST_F(SettingCommands, settings_round_trip_any_key_and_value) {
  // A key that was never set answers null. An empty value stored further down answers as an empty
  // string, so the two stay distinct.
  EXPECT_EQ(answer("get_setting", R"({"key": "language"})"), "null");
  EXPECT_EQ(answer("set_setting", R"({"key": "language", "value": "zh-CN"})"), "null");
  EXPECT_EQ(answer("get_setting", R"({"key": "language"})"), "\"zh-CN\"");
  EXPECT_EQ(answer("set_setting", R"({"key": "language", "value": ""})"), "null");
  EXPECT_EQ(answer("get_setting", R"({"key": "language"})"), "\"\"");

  // One mebibyte, 1,048,576 characters, to show that a long value is not cut.
  const std::string huge(1 << 20, 'v');
  // The quote and the SQL after it stay plain text only if the value is bound as a parameter.
  // dump() gives the text as it stands in a request body, and the same text must come back in the
  // answer.
  const std::string quoted = Json("\xE4\xB8\xAD'; DROP TABLE settings; --" + huge).dump();
  EXPECT_EQ(answer("set_setting", R"({"key": "big", "value": )" + quoted + "}"), "null");
  EXPECT_EQ(answer("get_setting", R"({"key": "big"})"), quoted);
}

}  // namespace
}  // namespace vorn
