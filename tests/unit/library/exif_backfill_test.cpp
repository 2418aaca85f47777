/*
 * Checks the EXIF backfill, which pages through a library's unread photos, reads the lens and
 * focal length from their files and stores the results in batches. The first tests drive the run
 * with an in-memory store, a reader that touches no disk and, for the batching, a clock moved by
 * hand, so offsets, batch sizes and log lines can be compared exactly. The later ones use a SQLite
 * database and real files in a temporary folder and read the stored columns back. A photo leaves
 * the unread set once its result is stored: one that is gone or holds no EXIF data counts as read,
 * while one that cannot be read now is kept for a later run.
 */
#include "library/exif_backfill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exif_fixtures.h"
#include "log_capture.h"
#include "pending_page.h"
#include "slow_sync_vfs.h"
#include "swapped_folder.h"
#include "test_library.h"
#include "utils/logging.h"

namespace vorn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The library's unread photos in memory, with the same LIMIT/OFFSET paging as the database.
class FakeStore : public ExifBackfillStore {
 public:
  // `unread` is the reverse of the exif_checked column in the real library. The two values stay
  // empty until set_exifs stores a result, which may itself be empty.
  struct Row {
    std::string path;
    bool unread = true;
    std::optional<std::string> lens;
    std::optional<double> focal_length;
  };

  void add(int64_t id) { rows[id].path = "/photos/" + std::to_string(id) + ".jpg"; }

  Result<std::vector<Database::PendingPhoto>> get_exif_pending(int64_t limit,
                                                               int64_t offset) override {
    // Recorded before the failure check, so a failed query counts in `offsets` but adds nothing to
    // `page_sizes`.
    offsets.push_back(offset);
    if (fail_query_at && offsets.size() == *fail_query_at) return make_error("database is locked");
    std::vector<Database::PendingPhoto> page =
        test::pending_page(rows, limit, offset, [](const Row& row) { return row.unread; });
    page_sizes.push_back(page.size());
    // The page is already copied here, so a photo the hook adds is missing from it and can only
    // turn up in a later query.
    if (after_first_page && page_sizes.size() == 1) after_first_page();
    return page;
  }

  // All or nothing, as the database's transaction.
  Result<void> set_exifs(const std::vector<Database::ExifFound>& found) override {
    // Counts refused batches too, so after a failure the sizes add up to more than the photos
    // stored.
    batch_sizes.push_back(found.size());
    // All ids are checked before any row changes. One failing id therefore leaves its whole batch
    // unread, and its neighbours are stored only if the run tries them again apart from it.
    for (const Database::ExifFound& photo : found) {
      if (failing_ids.count(photo.file_id)) return make_error("disk I/O error");
    }
    for (const Database::ExifFound& photo : found) {
      // at() throws for an id that was never added, so a run that stores a photo it was not given
      // fails the test.
      Row& row = rows.at(photo.file_id);
      row.unread = false;
      row.lens = photo.lens;
      row.focal_length = photo.focal_length;
    }
    return {};
  }

  // Ordered by id, which makes the content of each page predictable.
  std::map<int64_t, Row> rows;
  std::set<int64_t> failing_ids;
  std::optional<size_t> fail_query_at;  // 1-based call number
  std::function<void()> after_first_page;
  std::vector<int64_t> offsets;
  std::vector<size_t> page_sizes;
  std::vector<size_t> batch_sizes;
};

// Reads nothing from disk: counts the reads of each path and finds a lens in every photo.
struct CountingReader {
  std::map<std::string, int> reads;
  // The returned function points back at this object, which must outlive it. Functions from
  // several calls count into the same map.
  ExifLensReader reader() {
    return [this](const std::filesystem::path& path) {
      ++reads[path.string()];
      return ExifLens{"Lens of " + path.filename().string(), 35.0};
    };
  }
};

class ExifBackfill : public ::testing::Test {
 protected:
  // The lines logged since the test began, oldest first.
  std::vector<std::string> new_log_lines() const { return log_.lines(); }

  test::LogCapture log_;
};

// Each stored page drops out of the unread set, so the next one starts at offset 0 again: 1200
// photos leave 700, then 200, then none. An offset that grew by 500 would skip photos. The run
// ends on the empty page, not on the short one of 200.
TEST_F(ExifBackfill, reads_every_unread_photo_once_in_pages_of_500) {
  FakeStore store;
  for (int64_t id = 1; id <= 1200; ++id) store.add(id);
  CountingReader reader;
  run_exif_backfill(store, reader.reader());

  EXPECT_THAT(store.page_sizes, ElementsAre(500, 500, 200, 0));
  EXPECT_THAT(store.offsets, ElementsAre(0, 0, 0, 0));
  EXPECT_EQ(reader.reads.size(), 1200u);
  for (const auto& [path, count] : reader.reads) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(store.rows.at(7).lens, "Lens of 7.jpg");
  EXPECT_EQ(store.rows.at(7).focal_length, 35.0);
  EXPECT_THAT(new_log_lines(), ElementsAre(HasSubstr("INFO] vorn: exif backfill complete")));
}

// Photos whose store failed stay at the front of the unread set, so the offset has to grow by one
// for each of them, or the run would fetch them again without end. At the fourth query only 3 and
// 700 are left, and offset 2 steps over both to an empty page.
TEST_F(ExifBackfill, failed_stores_move_the_offset_past_the_photos_left_unread) {
  FakeStore store;
  for (int64_t id = 1; id <= 1200; ++id) store.add(id);
  store.failing_ids = {3, 700};
  CountingReader reader;
  run_exif_backfill(store, reader.reader());

  // Photo 3 is still unread when page 2 is asked for, 3 and 700 when page 3 is.
  EXPECT_THAT(store.offsets, ElementsAre(0, 1, 2, 2));
  EXPECT_THAT(store.page_sizes, ElementsAre(500, 500, 200, 0));
  // A failed batch is stored again from the values already read; its files are not opened a second
  // time.
  for (const auto& [path, count] : reader.reads) EXPECT_EQ(count, 1) << path;
  EXPECT_TRUE(store.rows.at(3).unread);
  EXPECT_TRUE(store.rows.at(700).unread);
  // Photo 4 shared its first batch with the failing photo 3 and must not be lost with it.
  EXPECT_FALSE(store.rows.at(4).unread);
  EXPECT_THAT(new_log_lines(),
              ElementsAre(HasSubstr("WARN] vorn: exif backfill update failed for /photos/3.jpg: "
                                    "disk I/O error"),
                          HasSubstr("WARN] vorn: exif backfill update failed for /photos/700.jpg: "
                                    "disk I/O error"),
                          HasSubstr("INFO] vorn: exif backfill complete")));
}

// With 600 photos the first page of 500 is read, then the second query fails. The remaining 100
// are never read, and the warning is the only line: a run cut short must not report itself
// complete.
TEST_F(ExifBackfill, a_failed_page_query_ends_the_run_with_a_warning) {
  FakeStore store;
  for (int64_t id = 1; id <= 600; ++id) store.add(id);
  store.fail_query_at = 2;
  CountingReader reader;
  run_exif_backfill(store, reader.reader());

  EXPECT_EQ(reader.reads.size(), 500u);
  EXPECT_EQ(store.offsets.size(), 2u);
  EXPECT_THAT(new_log_lines(),
              ElementsAre(HasSubstr("WARN] vorn: exif backfill query failed: database is locked")));
}

// Photo 11 appears after the first page of 10 has been taken. It is found only because a page
// shorter than 500 does not end the run; the next query, at offset 0, returns it.
TEST_F(ExifBackfill, photos_marked_unread_during_the_run_are_read_too) {
  FakeStore store;
  for (int64_t id = 1; id <= 10; ++id) store.add(id);
  store.after_first_page = [&] { store.add(11); };
  CountingReader reader;
  run_exif_backfill(store, reader.reader());

  EXPECT_EQ(reader.reads.count("/photos/11.jpg"), 1u);
  EXPECT_FALSE(store.rows.at(11).unread);
}

// No test time passes: the reader moves the clock. At 200 ms a read, the first read ends at 200 ms
// and the fourth at 800 ms, which closes a batch of four; the next four do the same, and the last
// two are stored at the end of the page. With a clock that stands still, the batches are the
// pages.
TEST_F(ExifBackfill, stores_a_page_in_one_go_and_a_slow_page_as_its_photos_wait) {
  using std::chrono::milliseconds;
  const struct {
    const char* disk;
    int photos;
    milliseconds per_read;
    std::vector<size_t> batches;
  } cases[] = {
      {"fast", 1200, milliseconds(0), {500, 500, 200}},
      // The fourth read ends 600 ms after the first: that batch is stored then.
      {"slow", 10, milliseconds(200), {4, 4, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    FakeStore store;
    for (int64_t id = 1; id <= c.photos; ++id) store.add(id);
    std::chrono::steady_clock::time_point clock;
    CountingReader reader;
    run_exif_backfill(
        store,
        [&](const std::filesystem::path& path) {
          clock += c.per_read;
          return reader.reader()(path);
        },
        [&] { return clock; });
    EXPECT_EQ(store.batch_sizes, c.batches);
    EXPECT_EQ(reader.reads.size(), static_cast<size_t>(c.photos));
    // The last photo sits in the final, partly filled batch, so this fails if that batch is
    // dropped.
    EXPECT_EQ(store.rows.at(c.photos).lens, "Lens of " + std::to_string(c.photos) + ".jpg");
  }
}

// ---- Over a real library and real files ----------------------------------------------------

void write_file(const std::filesystem::path& path, const test::Bytes& bytes) {
  // The stream is a temporary, closed at the end of the statement, so the bytes are on file before
  // a test reads them.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class ExifBackfillLibrary : public ExifBackfill {
 protected:
  void SetUp() override {
    ExifBackfill::SetUp();
    dir_ = test::unique_temp_dir("exif-backfill");
    auto opened = Database::open(dir_ / "db.sqlite");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `db_`
    // without checking it.
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
    folder_ = db_->insert_folder((dir_ / "photos").string()).value();
    std::filesystem::create_directories(dir_ / "photos");
  }
  void TearDown() override {
    // Gives up the fixture's hold on the database before its folder is deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // With null `bytes` the photo gets a row but no file, like one deleted after the scan.
  int64_t add_photo(const std::string& name, const test::Bytes* bytes) {
    const auto path = dir_ / "photos" / name;
    if (bytes) write_file(path, *bytes);
    return db_->upsert_file(folder_, path.string(), path.string(), name, 1, 1).value();
  }

  // Reads the database file itself, not through `db_`, so it works after `db_` is reset. SQL NULL
  // comes back as the text "NULL"; ask for quote(...) where a lens with that text must be told
  // apart.
  std::string column(int64_t id, const std::string& name) {
    return test::raw_value(dir_ / "db.sqlite",
                           "SELECT " + name + " FROM files WHERE id=" + std::to_string(id));
  }

  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
  int64_t folder_ = 0;
};

TEST_F(ExifBackfillLibrary, stores_what_each_file_holds_and_marks_every_photo_checked) {
  // The leading space, the trailing space and the NUL must all be gone from the stored text.
  const test::Bytes with_lens =
      test::jpeg_with_exif(test::lens_tiff(std::string_view(" XF 35mm \0", 10), 35, 1));
  const test::Bytes not_an_image = test::bytes_of("GIF89a");
  // A LensModel claiming more bytes than the block holds: the focal length beside it is not
  // trusted either.
  test::TiffField long_lens = test::ascii_field(test::kTagLensModel, "XF 35mm\0");
  long_lens.count = 0x7FFFFFF0u;
  const test::Bytes damaged = test::jpeg_with_exif(test::tiff_with_exif(
      {test::rational_field(test::kTagFocalLength, test::kTypeRational, 35, 1), long_lens}));
  // A focal length of the wrong type (SHORT, not RATIONAL) is ignored alone and the lens beside it
  // is kept, unlike the damaged block above, which loses both.
  const test::Bytes whole_number_focal = test::jpeg_with_exif(
      test::tiff_with_exif({{test::kTagFocalLength, test::kTypeShort, 1, {35, 0}},
                            test::ascii_field(test::kTagLensModel, "XF 35mm\0")}));
  const int64_t lens = add_photo("a.jpg", &with_lens);
  const int64_t gif = add_photo("b.gif", &not_an_image);
  const int64_t missing = add_photo("gone.jpg", nullptr);
  const int64_t damage = add_photo("damaged.jpg", &damaged);
  const int64_t short_focal = add_photo("short.jpg", &whole_number_focal);

  exif_backfill_thread(db_);

  EXPECT_EQ(column(lens, "lens"), "XF 35mm");
  EXPECT_EQ(column(lens, "focal_length"), "35.0");
  EXPECT_EQ(column(short_focal, "lens"), "XF 35mm");
  EXPECT_EQ(column(short_focal, "focal_length"), "NULL");
  for (int64_t id : {gif, missing, damage}) {
    EXPECT_EQ(column(id, "lens"), "NULL");
    EXPECT_EQ(column(id, "focal_length"), "NULL");
  }
  // Photos that gave nothing are marked too; otherwise each start would read them again.
  EXPECT_TRUE(db_->get_exif_pending(10, 0)->empty());
}

// What a photo's lens is stored as at import is what the next start's clean-up of stored lens
// texts leaves: the lens list and the preview show the same text before a restart and after.
TEST_F(ExifBackfillLibrary, a_stored_lens_is_the_one_the_next_start_keeps) {
  using namespace std::string_literals;
  struct Case {
    std::string field;   // the LensModel bytes
    std::string stored;  // quote(lens)
  };
  // The `s` suffix keeps the inner NULs, where a plain literal would end at the first one. The
  // last two fields differ only in their trailing NULs, yet one keeps two spaces between A and B
  // and the other a single space. Import and clean-up have to agree on both.
  const Case cases[] = {
      {"GR LENS\0\0\0\0\0"s, "'GR LENS'"},
      {"GR LENS\0     \0"s, "'GR LENS'"},
      {std::string(32, '\0'), "NULL"},
      {"\"Alpha, 50mm\"\0"s, "'Alpha 50mm'"},
      {"A\0\0B\0"s, "'A  B'"},
      {"A\0\0B\0\0\0"s, "'A B'"},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    const test::Bytes file = test::jpeg_with_exif(
        test::tiff_with_exif({test::ascii_field(test::kTagLensModel, c.field)}));
    ids.push_back(add_photo("p" + std::to_string(ids.size()) + ".jpg", &file));
  }
  exif_backfill_thread(db_);
  auto stored = [&] {
    std::vector<std::string> lenses;
    for (int64_t id : ids) lenses.push_back(column(id, "quote(lens)"));
    return lenses;
  };
  const std::vector<std::string> at_import = stored();
  // Closing and opening again plays the next start. The texts are compared with those stored at
  // import first, then with the expected ones, so a disagreement between the two steps shows up as
  // such.
  db_.reset();
  auto reopened = Database::open(dir_ / "db.sqlite");
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(stored(), at_import);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(at_import[i], cases[i].stored) << i;
}

TEST_F(ExifBackfillLibrary,
       a_photo_beneath_a_folder_swapped_for_a_link_stays_unread_until_it_is_back) {
  const test::SwappedFolder folders(dir_ / "swap");
  const int64_t folder = db_->insert_folder(folders.library.string()).value();
  // Both files have the same name, so the stored path leads to a readable photo before and after
  // the swap. Only the lens text tells which one was read: "Outside" would mean the link was
  // followed.
  write_file(folders.inside("b.jpg"), test::jpeg_with_exif(test::lens_tiff("Inside", 23, 1)));
  write_file(folders.stand_in("b.jpg"), test::jpeg_with_exif(test::lens_tiff("Outside", 99, 1)));
  const std::string path = folders.inside("b.jpg").string();
  const int64_t photo = db_->upsert_file(folder, path, path, "b.jpg", 1, 1).value();
  folders.swap();
  test::LogCapture log;

  exif_backfill_thread(db_);

  EXPECT_EQ(column(photo, "lens"), "NULL");
  EXPECT_EQ(column(photo, "exif_checked"), "0");
  EXPECT_THAT(
      log.matching("WARN"),
      ElementsAre(HasSubstr("exif backfill: " + path + " not read: a folder on the path is a link"),
                  HasSubstr("1 photos could not be read now")));

  // The row was left unread, so a plain second run picks it up once the real folder is back.
  folders.restore();
  exif_backfill_thread(db_);
  EXPECT_EQ(column(photo, "lens"), "Inside");
  EXPECT_EQ(column(photo, "exif_checked"), "1");
}

// `unreadable` decides what becomes of the photo: a file that is gone gives false and can be
// marked as checked, a refused path gives true and stays unread. The path with ".." begins with
// the library folder's text but leaves it, so comparing prefixes would not be enough.
TEST(ExifBackfillReader, reads_only_beneath_a_library_folder_and_tells_gone_from_refused) {
  const std::filesystem::path root = test::unique_temp_dir("exif-reader");
  const std::filesystem::path library = root / "lib";
  std::filesystem::create_directories(library);
  write_file(library / "a.jpg", test::jpeg_with_exif(test::lens_tiff("Inside", 23, 1)));
  write_file(root / "outside.jpg", test::jpeg_with_exif(test::lens_tiff("Outside", 99, 1)));
  const std::vector<std::string> folders = {library.string()};
  const struct {
    std::string path;
    std::optional<std::string> lens;
    bool unreadable;
  } cases[] = {
      {(library / "a.jpg").string(), "Inside", false},
      {(library / "gone.jpg").string(), std::nullopt, false},
      {(library / "no-folder" / "gone.jpg").string(), std::nullopt, false},
      {(root / "outside.jpg").string(), std::nullopt, true},
      {(library / ".." / "outside.jpg").string(), std::nullopt, true},
      // Cut at the NUL, the path would name the photo inside.
      {(library / "a.jpg").string() + std::string("\0.x", 3), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ExifLens read = read_library_exif_lens(folders, c.path);
    EXPECT_EQ(read.lens, c.lens);
    EXPECT_EQ(read.unreadable, c.unreadable);
  }
  std::filesystem::remove_all(root);
}

// The counterpart of a missing file, which is marked as checked: here something exists at the path
// but gives no bytes, so marking it would lose its lens for good.
TEST_F(ExifBackfillLibrary, a_file_that_cannot_be_read_now_stays_unread_for_a_later_run) {
  const test::Bytes with_lens = test::jpeg_with_exif(test::lens_tiff("XF 23mm", 23, 1));
  const int64_t readable = add_photo("a.jpg", &with_lens);
  const int64_t busy = add_photo("busy.jpg", nullptr);
  const auto busy_path = dir_ / "photos" / "busy.jpg";
  // Open, but every read fails (EISDIR): as a file held by another program or on a failing disk.
  std::filesystem::create_directory(busy_path);
  test::LogCapture log;
  exif_backfill_thread(db_);
  EXPECT_EQ(column(readable, "lens"), "XF 23mm");
  EXPECT_EQ(column(busy, "exif_checked"), "0");
  EXPECT_EQ(column(busy, "lens"), "NULL");
  EXPECT_THAT(
      log.lines(),
      ::testing::Contains(HasSubstr("WARN] vorn: exif backfill: 1 photos could not be read now")));

  std::filesystem::remove(busy_path);
  write_file(busy_path, with_lens);
  exif_backfill_thread(db_);
  EXPECT_EQ(column(busy, "exif_checked"), "1");
  EXPECT_EQ(column(busy, "lens"), "XF 23mm");
}

TEST(ExifBackfillSyncs, a_run_pays_at_most_one_sync_per_page_of_photos) {
  const SlowSyncVfs syncs;  // before the library's connection, which opens through it
  const std::filesystem::path dir = test::unique_temp_dir("exif-syncs");
  // No checkpoint of the schedule: its syncs would be counted too.
  std::shared_ptr<Database> db =
      Database::open(dir / "db.sqlite", {std::chrono::hours(1), std::chrono::hours(1)}).value();
  const int64_t folder = db->insert_folder((dir / "photos").string()).value();
  std::filesystem::create_directories(dir / "photos");
  std::vector<Database::FileUpsert> photos(1200);
  for (size_t i = 0; i < photos.size(); ++i) {
    // Gone from the disk: stored as read, without a lens.
    photos[i].path_key = photos[i].display_path = (dir / "photos" / std::to_string(i)).string();
    photos[i].filename = std::to_string(i);
  }
  // One call stores all 1200 rows, which the run then reads as pages of 500, 500 and 200.
  ASSERT_TRUE(db->upsert_files(folder, photos).ok());
  // From an empty -wal, which the run's three commits do not fill to the size that makes a
  // checkpoint due.
  ASSERT_EQ(db->checkpoint().value(), Database::CheckpointReach::kWalEmptied);
  // Taken after the setup and the checkpoint, so only the run's own syncs are in the difference.
  const uint64_t before = syncs.syncs();

  exif_backfill_thread(db);

  // Shows that all the photos were stored; a run that did nothing would also keep the sync count
  // low.
  EXPECT_TRUE(db->get_exif_pending(1, 0)->empty());
  EXPECT_LE(syncs.syncs() - before, 3u) << "three pages of photos";
  db.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(ExifBackfillLibrary, a_thread_that_cannot_start_is_logged_and_the_program_goes_on) {
  const int64_t id = add_photo("p.jpg", nullptr);
  test::LogCapture log;
  // The spawner passed in fails without calling the function it was given, so no backfill work
  // takes place. The call must still return normally, with the spawner's error in the log.
  start_exif_backfill(db_, [](std::function<void()>) -> Result<void> {
    return make_error("failed to spawn thread: Resource temporarily unavailable");
  });
  EXPECT_THAT(log.lines(),
              ::testing::Contains(HasSubstr("WARN] vorn: cannot start exif backfill thread: "
                                            "failed to spawn thread: Resource temporarily "
                                            "unavailable")));
  EXPECT_EQ(column(id, "exif_checked"), "0");  // left for the next run
}

// Both runs may fetch and store the same photos. That is harmless because each derives the same
// values from the same file, so whichever store comes last changes nothing.
TEST_F(ExifBackfillLibrary, overlapping_runs_both_finish_with_the_same_values) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    const test::Bytes file = test::jpeg_with_exif(test::lens_tiff(
        "Lens " + std::to_string(i) + std::string(1, '\0'), static_cast<uint32_t>(10 + i), 1));
    ids.push_back(add_photo("p" + std::to_string(i) + ".jpg", &file));
  }
  start_exif_backfill(db_);
  start_exif_backfill(db_);

  // Both detached runs end with their own info line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto completed = [&] {
    int done = 0;
    for (const std::string& line : new_log_lines())
      done += line.find("exif backfill complete") != std::string::npos;
    return done;
  };
  while (completed() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Both runs have to be finished before the columns are compared and TearDown deletes the folder
  // they work in.
  ASSERT_EQ(completed(), 2);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(column(ids[i], "lens"), "Lens " + std::to_string(i));
    EXPECT_EQ(column(ids[i], "exif_checked"), "1");
  }
}

}  // namespace
}  // namespace vorn
