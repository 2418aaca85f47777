// The folder scanner on real temporary trees, with walker failures injected (tests run as
// root, so permissions cannot make anything unreadable).
#include "scanner/folder_scanner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_library.h"
#include "utils/logging.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Creates missing parent folders and replaces existing content. The default content makes a file
// of one byte, so files written this way differ in name and time but not in size.
void write_file(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Sets access and modification time to a whole second, which lets a test compare the stored mtime
// exactly. The ASSERT returns only from this helper, so a caller carries on after a failure here.
void set_mtime(const fs::path& path, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The real disk, except for the directories and files named as unreadable.
class InjectingWalker : public DirWalker {
 public:
  std::set<fs::path> unlistable;  // their listing fails
  std::set<fs::path> unstatable;  // their metadata cannot be read

  // Matches the full path exactly, so naming a directory here does not make the files below it
  // unreadable. Both ways of reading metadata must consult the set, or a scan using the other one
  // would still see the real file.
  StatResult stat(const fs::path& path) override {
    if (unstatable.contains(path)) return StatUnreadable{"Input/output error"};
    return disk_.stat(path);
  }
  StatResult stat_entry(const WalkEntry& entry) override {
    if (unstatable.contains(fs::path(entry.path))) return StatUnreadable{"Input/output error"};
    return disk_.stat_entry(entry);
  }
  // Wraps the caller's visitor and leaves the walking to the real disk walker. The callback refers
  // to locals of this call, which works because they outlive the nested walk.
  void walk(const fs::path& root, const WalkVisitor& visitor) override {
    WalkVisitor injecting = visitor;
    // The visitor sees the directory first and its listing fails afterwards, so the scanner has
    // already accepted the entry when the error arrives.
    injecting.on_entry = [&](const WalkEntry& entry) {
      const WalkAction action = visitor.on_entry(entry);
      // A failure is injected only where a listing would really have followed: the entry is one
      // the walker enters and the visitor did not skip it. A skipped directory therefore reports
      // no error even if it is named in the set.
      if (!entry.enters || action == WalkAction::kSkipSubtree ||
          !unlistable.contains(fs::path(entry.path))) {
        return action;
      }
      visitor.on_error(entry.path, "Permission denied");
      // Skipping keeps the real walker from listing the directory after all, which would hand over
      // the very entries that are meant to be out of reach.
      return WalkAction::kSkipSubtree;
    };
    disk_.walk(root, injecting);
  }

 private:
  DiskWalker disk_;
};

// Each test gets its own library and an empty Photos folder registered in it. Tests change the
// disk, the rows or the walker's failure sets, call scan(), then compare the result, the log and
// the stored rows.
class FolderScannerTest : public ::testing::Test {
 protected:
  // The folder must be registered before any scan, since scans write its id into file rows and
  // update its last_scan_time.
  void SetUp() override {
    test::install_test_logger();
    root_ = lib_.dir() / "Photos";
    fs::create_directories(root_);
    folder_ = *lib_.db().insert_folder(root_.string());
  }

  // Scans root_ (or `root`) with walker_ and answers the log lines the scan wrote.
  Result<ScanResult> scan(std::vector<std::string>* lines = nullptr,
                          std::optional<std::string> root = std::nullopt) {
    // The capture begins before the scan and lives only as long as this call. The assignment below
    // replaces the vector's content, so a vector reused for several scans holds just the lines of
    // the latest one.
    const test::LogCapture log;
    auto result =
        scan_folder(lib_.db(), folder_, root.value_or(root_.string()), data_dir_, walker_);
    if (lines != nullptr) *lines = log.lines();
    return result;
  }

  // The stored rows' display paths relative to root_ (sorted).
  std::vector<std::string> stored() {
    // Reads the photos of the whole library, not only those of folder_. Sorting lets tests list
    // the expected paths in order without relying on the order of the rows.
    std::vector<std::string> paths;
    auto photos = lib_.db().get_all_photos();
    EXPECT_TRUE(photos.ok());
    for (const FileRecord& photo : *photos) {
      paths.push_back(fs::path(photo.path).lexically_relative(root_).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The value comes back as text, so tests compare with strings such as "0" or "1".
  std::string folder_value(const std::string& column) {
    return lib_.value("SELECT " + column + " FROM folders WHERE id=" + std::to_string(folder_));
  }
  std::string file_value(const std::string& column, const fs::path& path) {
    return lib_.value("SELECT " + column + " FROM files WHERE path='" + path.string() + "'");
  }

  test::TempLibrary lib_;
  fs::path root_;
  // Empty unless a test sets it; it is passed to every scan made through scan().
  fs::path data_dir_;
  int64_t folder_ = 0;
  InjectingWalker walker_;
};

// Only the last extension counts: "a.b.jpg" passes and "photo.jpg.bak" does not. A name that is
// nothing but a dot and an extension has no stem, so ".jpg" is refused.
TEST(SupportedExtensions, match_the_table_after_ascii_lower_casing_only) {
  struct Case {
    const char* name;
    bool supported;
  };
  for (const Case& c :
       {Case{"a.jpg", true}, Case{"Photo.JPG", true}, Case{"photo.Jpeg", true}, Case{"x.png", true},
        Case{"x.gif", true}, Case{"x.bmp", true}, Case{"x.tif", true}, Case{"x.TIFF", true},
        Case{"x.webp", true}, Case{"x.heic", true}, Case{"x.HEIF", true}, Case{"x.raw", true},
        Case{"a.b.jpg", true}, Case{"photo.jpg.bak", false}, Case{".jpg", false},
        Case{"jpg", false}, Case{"photo.", false}, Case{"x.jpe", false}, Case{"x.cr2", false},
        // U+0130 folds to "i" only under full Unicode rules, not ASCII ones.
        Case{"x.t\xC4\xB0"
             "f",
             false}}) {
    EXPECT_EQ(has_supported_extension(c.name), c.supported) << c.name;
  }
}

// Of the five files three qualify, one of them inside a hidden folder, which is entered like any
// other. The text file and the ".bak" file leave no rows.
TEST_F(FolderScannerTest, first_scan_indexes_every_supported_file_at_any_depth) {
  write_file(root_ / "a.jpg", "12345");
  write_file(root_ / "sub" / "deep" / "B.PNG");
  write_file(root_ / ".hidden" / "c.webp");
  write_file(root_ / "notes.txt");
  write_file(root_ / "d.jpg.bak");
  set_mtime(root_ / "a.jpg", 1'600'000'000);

  std::vector<std::string> lines;
  auto result = scan(&lines);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->changed, 3u);
  EXPECT_EQ(result->deleted, 0u);
  EXPECT_EQ(result->upserted.size(), 3u);
  // The ids handed back must be those of the stored rows, since callers use them to refer to the
  // photos.
  for (const Database::PendingPhoto& photo : result->upserted) {
    EXPECT_EQ(file_value("id", photo.path), std::to_string(photo.id)) << photo.path;
  }
  EXPECT_THAT(stored(), ElementsAre(".hidden/c.webp", "a.jpg", "sub/deep/B.PNG"));
  EXPECT_EQ(file_value("size", root_ / "a.jpg"), "5");
  EXPECT_EQ(file_value("mtime", root_ / "a.jpg"), "1600000000");
  EXPECT_EQ(file_value("filename", root_ / "sub/deep/B.PNG"), "B.PNG");
  EXPECT_EQ(file_value("folder_id", root_ / "a.jpg"), std::to_string(folder_));
  EXPECT_NE(folder_value("last_scan_time"), "0");
  EXPECT_THAT(lines, Contains(HasSubstr("INFO] vorn::scanner: scan folder " + root_.string() +
                                        " -> changed: 3, deleted: 0, ai_pending: 3")));
}

// Covers three outcomes of a rescan: an untouched file keeps its row as it is, a file with a new
// time is updated, and a file no longer found loses its row.
TEST_F(FolderScannerTest, rescan_finds_only_what_changed_and_deletes_what_vanished) {
  write_file(root_ / "a.jpg");
  write_file(root_ / "b.jpg");
  write_file(root_ / "c.jpg");
  ASSERT_TRUE(scan().ok());
  const std::string a_id = file_value("id", root_ / "a.jpg");
  // Marks the photos as already processed. A rescan must clear these marks on a.jpg, whose time
  // changes, and leave them on c.jpg; without nonzero values a reset could not be seen.
  lib_.exec("UPDATE files SET ai_processed=3, exif_checked=1");
  // The value 1 stands for an old stamp. Two scans can fall in the same second, so comparing with
  // the first scan's own stamp could miss a new one.
  lib_.exec("UPDATE folders SET last_scan_time=1");

  std::vector<std::string> lines;
  auto unchanged = scan(&lines);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->changed, 0u);
  EXPECT_EQ(unchanged->deleted, 0u);
  // A scan that finds no change writes no log line, yet it still stamps the folder, as the next
  // check shows.
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_NE(folder_value("last_scan_time"), "1");

  // The size stays at one byte, so the time alone has to be enough to count as a change.
  set_mtime(root_ / "a.jpg", 1'000'000);  // only the time changes
  // The file is still on disk, but its new name has no supported extension, so its row is removed
  // and counted as deleted.
  fs::rename(root_ / "b.jpg", root_ / "b.txt");
  auto changed = scan(&lines);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->changed, 1u);
  ASSERT_EQ(changed->upserted.size(), 1u);
  // The row is updated in place: its id survives the change, so whatever refers to the photo by id
  // stays attached.
  EXPECT_EQ(changed->upserted[0].id, std::stoll(a_id));
  EXPECT_EQ(changed->upserted[0].path, (root_ / "a.jpg").string());
  EXPECT_EQ(changed->deleted, 1u);
  EXPECT_EQ(file_value("ai_processed", root_ / "a.jpg"), "0");
  EXPECT_EQ(file_value("exif_checked", root_ / "a.jpg"), "0");
  EXPECT_EQ(file_value("ai_processed", root_ / "c.jpg"), "3");
  EXPECT_THAT(stored(), ElementsAre("a.jpg", "c.jpg"));
}

// A root that is gone may be an unplugged drive, so the scan succeeds with zero counts and a
// warning instead of deleting rows. The old stamp stays because nothing was scanned.
TEST_F(FolderScannerTest, missing_root_warns_and_touches_nothing) {
  write_file(root_ / "a.jpg");
  ASSERT_TRUE(scan().ok());
  lib_.exec("UPDATE folders SET last_scan_time=1");
  fs::remove_all(root_);

  std::vector<std::string> lines;
  auto result = scan(&lines);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->changed, 0u);
  EXPECT_EQ(result->deleted, 0u);
  EXPECT_TRUE(result->upserted.empty());
  EXPECT_THAT(lines,
              ElementsAre(HasSubstr("WARN] vorn::scanner: folder not exists: " + root_.string())));
  EXPECT_THAT(stored(), ElementsAre("a.jpg"));
  EXPECT_EQ(folder_value("last_scan_time"), "1");
}

TEST_F(FolderScannerTest, root_listing_nothing_is_offline_and_keeps_every_row_and_edit) {
  write_file(root_ / "a.jpg");
  write_file(root_ / "sub" / "b.jpg");
  ASSERT_TRUE(scan().ok());
  test::edit_every_photo(lib_.file());
  lib_.exec("UPDATE folders SET last_scan_time=1");
  // A snapshot of all photos with their edits, compared after the offline scan and again after the
  // files return, so a lost edit shows even if the row count is right.
  const std::string before = test::photos_with_edits(lib_.file());
  const fs::path away = lib_.dir() / "away";  // the drive, unplugged
  // Only the contents move; the empty root stays behind. That is the difference from a missing
  // root: the folder can be listed, but finds nothing where rows exist.
  test::move_contents(root_, away);

  std::vector<std::string> lines;
  auto offline = scan(&lines);
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ(offline->changed, 0u);
  EXPECT_EQ(offline->deleted, 0u);
  EXPECT_THAT(lines, ElementsAre(HasSubstr("WARN] vorn::scanner: folder offline, nothing "
                                           "changed: " +
                                           root_.string())));
  EXPECT_EQ(folder_value("last_scan_time"), "1");
  EXPECT_EQ(test::photos_with_edits(lib_.file()), before);

  test::move_contents(away, root_);  // plugged in again
  auto back = scan(&lines);
  ASSERT_TRUE(back.ok());
  // Zero changes on return also means the files still match their rows, so none of them is
  // processed again.
  EXPECT_EQ(back->changed, 0u);
  EXPECT_EQ(back->deleted, 0u);
  EXPECT_EQ(test::photos_with_edits(lib_.file()), before);
}

// Marks the limits of the offline rule, which needs both an empty listing and existing rows. One
// leftover file of any type shows that the folder is present, so missing photos count as deleted.
TEST_F(FolderScannerTest, root_that_lists_anything_or_had_no_rows_is_scanned_as_usual) {
  // Photos deleted while another file stays: the folder is there, its rows go.
  write_file(root_ / "a.jpg");
  ASSERT_TRUE(scan().ok());
  fs::remove(root_ / "a.jpg");
  write_file(root_ / "notes.txt");
  auto emptied = scan();
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(emptied->deleted, 1u);
  EXPECT_THAT(stored(), ::testing::IsEmpty());

  // An empty folder without rows has nothing to lose: scanned and stamped, no warning.
  fs::remove(root_ / "notes.txt");
  lib_.exec("UPDATE folders SET last_scan_time=1");
  std::vector<std::string> lines;
  ASSERT_TRUE(scan(&lines).ok());
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_NE(folder_value("last_scan_time"), "1");
}

// A directory that cannot be listed says nothing about its files, so the rows below it stay at any
// depth. The protection must end at a path separator: "locked.jpg" begins with "locked" but does
// not lie under it.
TEST_F(FolderScannerTest, keeps_rows_under_unreadable_dir) {
  write_file(root_ / "locked" / "a.jpg");
  write_file(root_ / "locked" / "inner" / "b.jpg");
  write_file(root_ / "locked.jpg");  // a sibling whose key begins like the directory's
  write_file(root_ / "open" / "c.jpg");
  ASSERT_TRUE(scan().ok());

  fs::remove(root_ / "locked.jpg");
  fs::remove(root_ / "open" / "c.jpg");
  walker_.unlistable = {root_ / "locked"};
  auto result = scan();
  ASSERT_TRUE(result.ok());
  // The walk reports none of the four files. Without the protection all four rows would go; here
  // only locked.jpg and open/c.jpg do.
  EXPECT_EQ(result->deleted, 2u);  // only the files really gone
  EXPECT_THAT(stored(), ElementsAre("locked/a.jpg", "locked/inner/b.jpg"));
}

// A gap does not stop the scan: the readable c.jpg beside the closed "shut" folder is still
// indexed, which is the one change expected. The counts are per directory, not per file below it.
TEST_F(FolderScannerTest, each_unreadable_directory_is_a_logged_and_counted_gap) {
  write_file(root_ / "locked" / "a.jpg");
  write_file(root_ / "open" / "shut" / "b.jpg");
  write_file(root_ / "open" / "c.jpg");
  walker_.unlistable = {root_ / "locked", root_ / "open" / "shut"};
  std::vector<std::string> lines;
  auto result = scan(&lines);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->gaps, 2u);
  EXPECT_EQ(result->changed, 1u);
  for (const fs::path& gap : {root_ / "locked", root_ / "open" / "shut"}) {
    EXPECT_THAT(lines, Contains(HasSubstr("WARN] vorn::scanner: scan gap: cannot read " +
                                          gap.string() + ": Permission denied")));
  }

  // With the failures lifted, the next scan picks up the files it could not see before and no gap
  // is carried over.
  walker_.unlistable.clear();
  result = scan();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->gaps, 0u);
  EXPECT_THAT(stored(), ElementsAre("locked/a.jpg", "open/c.jpg", "open/shut/b.jpg"));
}

// Lowers the soft limit of open files for its lifetime.
class OpenFileLimit {
 public:
  // Only the soft limit is changed. An unprivileged process may raise it again up to the untouched
  // hard limit, so the destructor can restore it.
  explicit OpenFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit when it dies, while the original is still meant to hold it
  // down.
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// The count includes the descriptor that the iteration itself holds open on the directory, so it
// is one higher than what remains open afterwards.
rlim_t open_file_count() {
  rlim_t count = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Every level holds one photo, so 150 changes mean that every level was reached. With 48
// descriptors to spare, a walker keeping one open per level would run out about a third of the way
// down.
TEST_F(FolderScannerTest, tree_nested_deeper_than_the_open_file_limit_is_walked_whole) {
  constexpr int kDepth = 150;
  fs::path dir = root_;
  for (int level = 0; level < kDepth; ++level) {
    dir /= "d";
    write_file(dir / ("p" + std::to_string(level) + ".jpg"));
  }
  // Declared outside the block so that the checks below, which open files themselves or report
  // failures, run after the limit is restored.
  Result<ScanResult> result = make_error("not run");
  {
    // Room for the open library and a few dozen listings, far fewer than the tree's depth.
    const OpenFileLimit limit(open_file_count() + 48);
    // Called without walker_, so this exercises the scanner's default walker instead of the
    // injecting one.
    result = scan_folder(lib_.db(), folder_, root_.string(), data_dir_);
  }
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->gaps, 0u);
  EXPECT_EQ(result->changed, static_cast<uint64_t>(kDepth));
  EXPECT_EQ(stored().size(), static_cast<size_t>(kDepth));
}

// The file is listed but its metadata is not available, so it can be neither compared nor treated
// as gone. Its new time would count as a change if it were read; zero changes show that the row
// was left alone.
TEST_F(FolderScannerTest, keeps_the_row_of_a_file_whose_metadata_cannot_be_read) {
  write_file(root_ / "a.jpg");
  write_file(root_ / "b.jpg");
  ASSERT_TRUE(scan().ok());
  set_mtime(root_ / "a.jpg", 5);
  walker_.unstatable = {root_ / "a.jpg"};
  auto result = scan();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->changed, 0u);
  EXPECT_EQ(result->deleted, 0u);
  EXPECT_THAT(stored(), ElementsAre("a.jpg", "b.jpg"));
}

// A failed listing of the root is not an ordinary gap: the scan ends with its own warning, keeps
// the rows and leaves last_scan_time as it was, since nothing below the root was seen.
TEST_F(FolderScannerTest, root_whose_listing_fails_changes_nothing) {
  write_file(root_ / "a.jpg");
  ASSERT_TRUE(scan().ok());
  lib_.exec("UPDATE folders SET last_scan_time=1");
  walker_.unlistable = {root_};
  std::vector<std::string> lines;
  auto result = scan(&lines);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->deleted, 0u);
  EXPECT_THAT(stored(), ElementsAre("a.jpg"));
  EXPECT_EQ(folder_value("last_scan_time"), "1");
  EXPECT_THAT(lines, ElementsAre(HasSubstr("WARN] vorn::scanner: folder not readable: " +
                                           root_.string() + ": Permission denied")));
}

// The unreadable folder name gives one warning although two photos lie in it, because the folder
// is skipped as a whole. In the messages each bad byte appears as the replacement character
// U+FFFD, bytes EF BF BD, which keeps the log valid UTF-8.
TEST_F(FolderScannerTest, skips_names_that_are_not_utf8_with_one_warning_each) {
  write_file(root_ / "bad\xFF.jpg");
  write_file(root_ / "dir\xFE" / "x.jpg");
  write_file(root_ / "dir\xFE" / "y.jpg");
  write_file(root_ / "skip\xFF.txt");  // not an image: not worth a warning
  write_file(root_ / "good.jpg");

  std::vector<std::string> lines;
  auto result = scan(&lines);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->changed, 1u);
  EXPECT_THAT(stored(), ElementsAre("good.jpg"));
  // Scanning good.jpg also logs its summary line, so only the warnings are picked out for the
  // exact match.
  std::vector<std::string> warnings;
  for (const std::string& line : lines) {
    if (line.find("WARN]") != std::string::npos) warnings.push_back(line);
  }
  EXPECT_THAT(warnings, UnorderedElementsAre(
                            HasSubstr("skipping bad\xEF\xBF\xBD.jpg in " + root_.string() +
                                      ": the name is not valid UTF-8"),
                            HasSubstr("skipping dir\xEF\xBF\xBD in " + root_.string() + ": ")));
}

// The data folder holds images of its own, such as thumbnails, which must not be indexed as
// photos. Its neighbour "appdata-photos" shares the beginning of the name and must still be
// scanned.
TEST_F(FolderScannerTest, skips_the_data_folder_inside_a_library_folder) {
  data_dir_ = root_ / "appdata";
  write_file(data_dir_ / "cache" / "thumbnails" / "0123.jpg");
  write_file(data_dir_ / "x.png");
  write_file(root_ / "appdata-photos" / "keep.jpg");
  write_file(root_ / "keep.jpg");
  auto result = scan();
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(stored(), ElementsAre("appdata-photos/keep.jpg", "keep.jpg"));

  // Reached through a root that is a link, the data folder is still recognised.
  lib_.exec("DELETE FROM files");
  // The scan now sees paths below the link while data_dir_ names the real location, so comparing
  // the path text would not match. Two changes are expected; four would mean the data folder was
  // entered.
  const fs::path link = lib_.dir() / "link-to-photos";
  fs::create_directory_symlink(root_, link);
  const int64_t linked = *lib_.db().insert_folder(link.string());
  auto through_link = scan_folder(lib_.db(), linked, link.string(), data_dir_, walker_);
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(through_link->changed, 2u);

  // A library folder inside the data folder yields nothing.
  data_dir_ = root_;
  auto inside = scan();
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->changed, 0u);
}

// The photo behind the linked folder stays out, which also keeps a link cycle from trapping the
// walk. A link to a file is stored under the link's own path, and one whose target does not exist
// gets no row.
TEST_F(FolderScannerTest, links_to_folders_are_not_entered_links_to_files_are_indexed) {
  const fs::path outside = lib_.dir() / "outside";
  write_file(outside / "o.jpg");
  write_file(outside / "target.jpg");
  fs::create_directory_symlink(outside, root_ / "linked-dir");
  fs::create_symlink(outside / "target.jpg", root_ / "alias.jpg");
  fs::create_symlink(outside / "gone.jpg", root_ / "dangling.jpg");
  auto result = scan();
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(stored(), ElementsAre("alias.jpg"));
}

// Only the path given to the scan differs; the row still belongs to folder_, which was registered
// for the parent directory.
TEST_F(FolderScannerTest, root_naming_one_image_file_indexes_it) {
  write_file(root_ / "single.JPG");
  auto result = scan(nullptr, (root_ / "single.JPG").string());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->changed, 1u);
  EXPECT_THAT(stored(), ElementsAre("single.JPG"));
}

TEST_F(FolderScannerTest, file_dated_before_1970_is_not_indexed_and_keeps_its_row) {
  write_file(root_ / "old.jpg");
  write_file(root_ / "new.jpg");
  set_mtime(root_ / "new.jpg", -10);
  auto first = scan();
  ASSERT_TRUE(first.ok());
  EXPECT_THAT(stored(), ElementsAre("old.jpg"));

  set_mtime(root_ / "old.jpg", -1);
  auto second = scan();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->changed, 0u);
  EXPECT_EQ(second->deleted, 0u);
  EXPECT_THAT(stored(), ElementsAre("old.jpg"));
}

// Deletions must come after all writes have succeeded. gone.jpg makes this visible: its row has to
// survive the failed scan and go only with the next complete one.
TEST_F(FolderScannerTest, database_failure_ends_the_scan_without_deleting) {
  write_file(root_ / "gone.jpg");
  ASSERT_TRUE(scan().ok());
  fs::remove(root_ / "gone.jpg");
  const size_t batch = kScanWriteBatch;
  // One full batch plus 200 files. The row of gone.jpg is already there, so the first new file
  // meets a count of 1 and the last file of the batch a count equal to the batch size, which the
  // trigger still lets in. The next insert sees one more and fails.
  for (size_t i = 0; i < batch + 200; ++i) {
    write_file(root_ / "many" / ("IMG_" + std::to_string(i) + ".jpg"));
  }
  lib_.exec("UPDATE folders SET last_scan_time=1");
  // Lets exactly one batch of writes in: the disk fills up after that many more rows.
  lib_.exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN (SELECT COUNT(*) FROM files) > " +
            std::to_string(batch) + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto result = scan();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "disk is full");
  // The first batch stays stored although the scan as a whole reports an error.
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files WHERE path LIKE '%/many/%'"),
            std::to_string(batch));
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files WHERE path LIKE '%/gone.jpg'"), "1");
  // No new stamp is written, so the folder does not pass for completely scanned.
  EXPECT_EQ(folder_value("last_scan_time"), "1");

  // The next scan picks up where the failed one stopped.
  lib_.exec("DROP TRIGGER refuse");
  auto again = scan();
  ASSERT_TRUE(again.ok());
  // The files of the first batch match their rows and are not written again, which leaves just the
  // 200 that were refused.
  EXPECT_EQ(again->changed, 200u);
  EXPECT_EQ(again->deleted, 1u);
}

// A path has one row even when two registered folders contain it. Scanning the inner folder hands
// that row over, and this counts as a change although the file itself is the same.
TEST_F(FolderScannerTest, rows_of_an_overlapping_folder_move_to_the_folder_scanned_last) {
  write_file(root_ / "inner" / "a.jpg");
  ASSERT_TRUE(scan().ok());
  const int64_t inner = *lib_.db().insert_folder((root_ / "inner").string());
  auto moved = scan_folder(lib_.db(), inner, (root_ / "inner").string(), data_dir_, walker_);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->changed, 1u);
  EXPECT_EQ(file_value("folder_id", root_ / "inner" / "a.jpg"), std::to_string(inner));
}

}  // namespace
}  // namespace vorn
