/*
 * Runs thumbnail requests and the prewarm against real image files in a temporary folder, and
 * checks the answered path, the log lines and the entries left in the cache. Single requests go
 * through thumbnail_worker with the fixture's env_, whose hooks the tests replace to record trims,
 * fake the clock or remember failures. library_thumbnail_worker takes a list of library folders
 * instead and refuses what lies outside them. The prewarm reads its paths from the database and
 * hands them to detached workers, so tests that look at its results poll with a deadline. A log
 * capture has to exist before the call whose lines it is to collect.
 */
#include "library/thumbnail_requests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/image_decode.h"
#include "image_fixtures.h"
#include "library/thumbnail_cache.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::convert_to;

// Each test has its own folder, which is both the place of the database and the data folder the
// cache path is derived from, so cache counts start at zero.
class ThumbnailRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::unique_temp_dir("thumbreq");
    auto opened = Database::open(dir_ / "db.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
    // Records the folder instead of trimming it, which lets a test tell a cache hit, which asks
    // for no trim, from a newly made thumbnail.
    env_.start_trim = [this](fs::path folder) { trims_.push_back(std::move(folder)); };
  }
  void TearDown() override {
    // The fixture's hold on the database goes first, because db.sqlite lies in the folder that is
    // deleted next.
    db_.reset();
    fs::remove_all(dir_);
  }

  // A folder row with one file row per display path (the files need not exist).
  void index(const std::string& folder, const std::vector<std::string>& paths) {
    auto id = db_->insert_folder(folder);
    ASSERT_TRUE(id.ok()) << id.error();
    for (const std::string& path : paths) {
      // A failed ASSERT leaves only this helper, not the test that called it; the test then runs
      // on with fewer rows and is still reported as failed.
      ASSERT_TRUE(db_->upsert_file(*id, path, path, fs::path(path).filename().string(), 1, 1).ok());
    }
  }
  std::size_t cache_files() const { return cache_files_of(dir_); }
  static std::size_t cache_files_of(const fs::path& data_dir) {
    std::error_code ec;
    std::size_t n = 0;
    // A cache folder that does not exist sets ec and counts as 0. Every entry directly in the
    // folder counts, so a temporary file left behind would show up as well.
    for (fs::directory_iterator it(thumbnail_dir(data_dir), ec), end; !ec && it != end; ++it) ++n;
    return n;
  }

  fs::path dir_;
  std::shared_ptr<Database> db_;
  ThumbnailRequestEnv env_;
  std::vector<fs::path> trims_;
};

TEST_F(ThumbnailRequests, makes_once_then_answers_the_cached_path_without_a_trim) {
  const fs::path photo = convert_to(dir_ / "photo.jpg", {"-size", "800x600", "gradient:"});
  auto first = thumbnail_worker(photo.string(), dir_, env_);
  ASSERT_TRUE(first.ok()) << first.error();
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  // The answer is predictable from the cache folder, the source path and the modification time in
  // whole seconds, so a source with a new time gets a new name.
  EXPECT_EQ(*first, thumbnail_key(thumbnail_dir(dir_), photo.string(),
                                  static_cast<uint64_t>(info.st_mtim.tv_sec))
                        .string());
  EXPECT_TRUE(fs::is_regular_file(*first));
  // Comparing the whole vector checks two things at once: one trim was asked for, and it was given
  // the cache folder rather than the data folder.
  EXPECT_EQ(trims_, std::vector<fs::path>{thumbnail_dir(dir_)});

  auto second = thumbnail_worker(photo.string(), dir_, env_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(trims_.size(), 1u);  // a hit starts no trim
}

// A thumbnail an older version made sits under the name of its revision mark: none before
// thumbnails were turned upright, "-r2" before small images were enlarged by blending. A
// request never answers it but makes the thumbnail again.
TEST_F(ThumbnailRequests, thumbnails_cached_under_an_older_revision_are_made_again) {
  const fs::path plain = convert_to(dir_ / "plain.jpg", {"-size", "40x60", "xc:red"});
  const fs::path photo = dir_ / "turned.jpg";
  // Orientation 6 means the stored 40x60 pixels are to be shown turned by a quarter, as 60x40.
  // That makes an upright thumbnail differ in shape from a sideways one.
  test::write_bytes(photo, test::with_jpeg_orientation(test::read_bytes(plain), 6));
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  const fs::path current = thumbnail_key(thumbnail_dir(dir_), photo.string(),
                                         static_cast<uint64_t>(info.st_mtim.tv_sec));
  for (const std::string_view old_mark : {"", "-r2"}) {
    SCOPED_TRACE(old_mark);
    // Without this the second round would find the current thumbnail made by the first and pass as
    // a plain hit.
    fs::remove_all(thumbnail_dir(dir_));
    std::string old_name = current.filename().string();
    // The old name differs from the current one in the mark alone. If the mark were not in the
    // name, find would give npos and replace would throw, so the test cannot pass by accident.
    old_name.replace(old_name.find(kThumbnailRevision), kThumbnailRevision.size(), old_mark);
    const fs::path old = current.parent_path() / old_name;
    fs::create_directories(old.parent_path());
    fs::copy_file(plain, old);  // a sideways picture of the old name

    auto answer = thumbnail_worker(photo.string(), dir_, env_);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, current.string());
    auto made = decode_image(current);
    ASSERT_TRUE(made.ok()) << made.error();
    // The longer side, 60, is enlarged six times to 360 and the shorter one, 40, to 240. Serving
    // the copied old file would give 40x60 instead.
    EXPECT_EQ(made->image.width, 360u);  // 60x40 upright
    EXPECT_EQ(made->image.height, 240u);
  }
}

TEST_F(ThumbnailRequests, unreadable_or_unthumbnailable_sources_answer_empty_with_one_warning) {
  const fs::path whole = convert_to(dir_ / "whole.png", {"-size", "8x8", "plasma:fractal"});
  const fs::path cut = test::truncated_copy(whole, dir_ / "cut.png", fs::file_size(whole) / 2);
  struct Case {
    fs::path source;
    std::string warning;
  };
  // The two sources fail at different steps: the first has no file whose size and time could be
  // read, the second exists but holds only half of its bytes, so it fails while the thumbnail is
  // being made.
  const Case cases[] = {{dir_ / "deleted.jpg", "thumb metadata failed for "},
                        {cut, "thumb gen failed for "}};
  for (const Case& c : cases) {
    // A capture for each case keeps the first case's warning out of the second one's count.
    test::LogCapture log;
    auto answer = thumbnail_worker(c.source.string(), dir_, env_);
    ASSERT_TRUE(answer.ok());
    // A source that cannot be shown is a successful request with an empty path, not an error;
    // callers have to test for the empty string.
    EXPECT_EQ(*answer, "");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.source;
    EXPECT_NE(lines[0].find("WARN] vorn: " + c.warning + c.source.string() + ": "),
              std::string::npos)
        << lines[0];
  }
  EXPECT_EQ(cache_files(), 0u);  // the failed decode left no temporary file
  EXPECT_TRUE(trims_.empty());
}

TEST_F(ThumbnailRequests, a_source_that_failed_is_tried_again_only_once_it_changes) {
  ThumbnailFailures failures;
  // The fixture leaves this hook unset; with it set, requests share what is remembered about
  // failed sources, here with the direct ensure_thumbnail call below too.
  env_.failures = &failures;
  const fs::path photo = dir_ / "photo.png";
  // Sixty-four equal bytes are no image in spite of the name, so each attempt to decode them
  // fails.
  test::write_bytes(photo, std::vector<uint8_t>(64, 'x'));
  const auto mtime = fs::last_write_time(photo);
  // Sends the given number of requests, expects an empty answer from each, and returns how many
  // log lines they caused together.
  auto warnings = [&](int requests) {
    test::LogCapture log;
    for (int i = 0; i < requests; ++i) {
      auto answer = thumbnail_worker(photo.string(), dir_, env_);
      EXPECT_TRUE(answer.ok() && answer->empty());
    }
    return log.lines().size();
  };
  // The prewarm meets it first: remembered there without a log line.
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  // The state holds the size and the time in nanoseconds: 12 s and 5 ns become 12'000'000'005. The
  // thumbnail's name uses whole seconds only, so the state can tell apart two writes within one
  // second that share a name.
  const SourceState state{static_cast<uint64_t>(info.st_size),
                          info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  const fs::path thumbnail = thumbnail_key(thumbnail_dir(dir_), photo.string(),
                                           static_cast<uint64_t>(info.st_mtim.tv_sec));
  EXPECT_FALSE(ensure_thumbnail(photo, thumbnail, state, failures, photo.string()).ok());
  EXPECT_TRUE(failures.find(photo.string(), state).has_value());
  // The failure is already on record from the call above, yet the first of these requests still
  // warns. Being remembered silences a source only after a request has reported it.
  EXPECT_EQ(warnings(3), 1u);  // reported once; scrolling past it again costs nothing
  fs::last_write_time(photo, mtime + std::chrono::seconds(5));
  EXPECT_EQ(warnings(2), 1u);  // a new modification time: decoded once more
  test::write_bytes(photo, std::vector<uint8_t>(65, 'x'));
  // Writing the file moved its time, so it is set back to the same five seconds. The size, 65
  // instead of 64, is then the only difference from the remembered state.
  fs::last_write_time(photo, mtime + std::chrono::seconds(5));
  EXPECT_EQ(warnings(2), 1u);  // a new size with the same time: decoded once more

  fs::remove(photo);
  convert_to(photo, {"-size", "8x8", "xc:red"});
  auto made = thumbnail_worker(photo.string(), dir_, env_);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::is_regular_file(*made)) << "the repaired file gets its thumbnail";
}

TEST_F(ThumbnailRequests, a_cache_that_cannot_be_written_is_not_held_against_the_source) {
  ThumbnailFailures failures;
  env_.failures = &failures;
  const fs::path photo = convert_to(dir_ / "photo.png", {"-size", "8x8", "xc:red"});
  fs::create_directories(thumbnail_dir(dir_).parent_path());
  // A regular file at this path keeps the folder from being created and anything from being stored
  // in it, while the source itself stays perfectly decodable.
  test::write_bytes(thumbnail_dir(dir_), {1});  // a file where the cache folder belongs
  auto blocked = thumbnail_worker(photo.string(), dir_, env_);
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(*blocked, "");
  fs::remove(thumbnail_dir(dir_));
  // The source has not changed since the blocked request, so a failure recorded against it would
  // make this answer empty again.
  auto made = thumbnail_worker(photo.string(), dir_, env_);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::is_regular_file(*made));
}

TEST_F(ThumbnailRequests, logs_a_slow_generation_only_past_ten_seconds) {
  const fs::path photo = convert_to(dir_ / "p.png", {"-size", "10x10", "xc:red"});
  // The limit itself counts as fast: 10000 ms logs nothing, 10001 ms logs one line.
  for (int elapsed : {10000, 10001}) {
    // The second round must generate again, since a cached answer would leave nothing to time.
    fs::remove_all(thumbnail_dir(dir_));
    auto start = std::chrono::steady_clock::time_point{};
    int calls = 0;
    // The first reading gives the start and each later one the start plus elapsed, so the measured
    // time is exact without waiting. The lambda refers to this round's locals and is therefore
    // replaced in each round.
    env_.now = [&] { return start + std::chrono::milliseconds(calls++ == 0 ? 0 : elapsed); };
    test::LogCapture log;
    ASSERT_NE(*thumbnail_worker(photo.string(), dir_, env_), "");
    const auto slow = log.matching("thumb gen slow");
    if (elapsed == 10000) {
      EXPECT_TRUE(slow.empty());
    } else {
      ASSERT_EQ(slow.size(), 1u);
      EXPECT_NE(slow[0].find("thumb gen slow: 10001ms for " + photo.string()), std::string::npos);
    }
  }
}

TEST_F(ThumbnailRequests, a_source_from_before_1970_fails_the_request) {
  const fs::path photo = convert_to(dir_ / "old.png", {"-size", "4x4", "xc:red"});
  // Both the access and the modification time are set to 100 seconds before the epoch, a negative
  // value that an unsigned count of seconds cannot hold.
  const timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  auto answer = thumbnail_worker(photo.string(), dir_, env_);
  // Unlike a missing or broken source, which answers with an empty path, this one makes the whole
  // request an error.
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "second time provided was later than self");
}

TEST_F(ThumbnailRequests, prewarm_counts_and_reports_progress_per_hundred) {
  std::vector<std::string> a, b;
  // The files do not exist, which does not matter here: the prewarm counts the paths it queues,
  // not the thumbnails that come of them.
  for (int i = 0; i < 150; ++i) a.push_back((dir_ / "a" / (std::to_string(i) + ".jpg")).string());
  for (int i = 0; i < 100; ++i) b.push_back((dir_ / "b" / (std::to_string(i) + ".jpg")).string());
  index((dir_ / "a").string(), a);
  index((dir_ / "b").string(), b);
  test::LogCapture log;
  EXPECT_EQ(thumbnail_prewarm_thread(dir_, db_), 250u);
  const std::vector<std::string> lines = log.matching("thumb prewarm");
  // One line at the start, one at 100, one at 200 and one at the end. The count runs on across
  // folders: neither has 200 files of its own, and the last 50 get no progress line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("INFO] vorn: thumb prewarm: 250 files"), std::string::npos);
  EXPECT_NE(lines[1].find("thumb prewarm: 100 queued"), std::string::npos);
  EXPECT_NE(lines[2].find("thumb prewarm: 200 queued"), std::string::npos);
  EXPECT_NE(lines[3].find("thumb prewarm: finished queueing 250 files"), std::string::npos);
}

TEST_F(ThumbnailRequests, prewarm_of_an_empty_library_logs_nothing) {
  test::LogCapture log;
  EXPECT_EQ(thumbnail_prewarm_thread(dir_, db_), 0u);
  EXPECT_TRUE(log.matching("thumb prewarm").empty());
}

TEST_F(ThumbnailRequests, after_a_prewarm_requests_are_cache_hits) {
  const fs::path one = convert_to(dir_ / "one.png", {"-size", "30x20", "xc:red"});
  const fs::path two = convert_to(dir_ / "two.jpg", {"-size", "30x20", "xc:blue"});
  // The third path has no file behind it; it must neither stop the run nor leave anything in the
  // cache, hence the two entries expected below.
  index(dir_.string(), {one.string(), two.string(), (dir_ / "gone.jpg").string()});
  start_thumbnail_prewarm(dir_, db_);
  // The workers are detached: wait (bounded) for their two files.
  for (int i = 0; i < 500 && cache_files() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The count includes temporary files, so it can reach two before both thumbnails have their
  // final names. The pause gives the workers time to finish, and the next line catches any surplus
  // entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(cache_files(), 2u);
  for (const fs::path& photo : {one, two}) {
    auto answer = thumbnail_worker(photo.string(), dir_, env_);
    ASSERT_TRUE(answer.ok());
    EXPECT_NE(*answer, "");
  }
  // The prewarm is not given env_, so only the two requests above could have added a trim here.
  EXPECT_TRUE(trims_.empty());  // both were hits
}

// "get_thumbnail" serves the library's photos only: an image elsewhere on the disk, reached by
// its own path, by ".." or through a folder swapped for a link, is refused with a clear error,
// and nothing of it is decoded or cached. A FIFO in the library is refused without waiting.
TEST_F(ThumbnailRequests, library_requests_serve_photos_beneath_a_library_folder_only) {
  const fs::path library = dir_ / "lib";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(library / "sub");
  fs::create_directories(outside);
  const fs::path inside = convert_to(library / "sub" / "in.png", {"-size", "40x30", "xc:red"});
  convert_to(outside / "secret.png", {"-size", "40x30", "xc:blue"});
  // Has the same name as the photo inside, so once the folder is swapped for a link the path leads
  // to a real image and the refusal cannot be due to a missing file.
  convert_to(outside / "in.png", {"-size", "40x30", "xc:blue"});
  // Nothing ever writes to the pipe, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((library / "pipe.png").c_str(), 0600), 0);
  fs::create_directory_symlink(outside, library / "linked");
  const std::vector<std::string> folders = {library.string()};
  const std::string outside_reason = "the path does not lie inside its library folder";
  struct Case {
    std::string path;
    std::string expected;  // "made", "", or the error text
  };
  // The path with \"..\" begins with the library folder's own text, so comparing prefixes would
  // let it through. The NUL case passes the length 5 because a string built from the bare literal
  // would end at the NUL and add nothing.
  const std::vector<Case> cases = {
      {inside.string(), "made"},
      {(outside / "secret.png").string(),
       "error: not a photo of the library: " + (outside / "secret.png").string() + " (" +
           outside_reason + ")"},
      {(library / ".." / "outside" / "secret.png").string(),
       "error: not a photo of the library: " +
           (library / ".." / "outside" / "secret.png").string() + " (" + outside_reason + ")"},
      {(library / "linked" / "secret.png").string(),
       "error: not a photo of the library: " + (library / "linked" / "secret.png").string() +
           " (a folder on the path is a link)"},
      {inside.string() + std::string("\0.txt", 5), "error: the path holds a NUL byte"},
      {(library / "pipe.png").string(), ""},
      {(library / "gone" / "x.png").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> answer = library_thumbnail_worker(c.path, dir_, folders);
    // Folds path, empty answer and error into one text. A pipe or a missing photo beneath the
    // folder gives an empty answer, while a path that breaks the folder rule gives an error.
    const std::string shown = answer ? *answer : "error: " + answer.error();
    if (c.expected == "made") {
      EXPECT_TRUE(fs::is_regular_file(shown)) << shown;
    } else {
      EXPECT_EQ(shown, c.expected);
    }
  }
  EXPECT_EQ(cache_files(), 1u);  // the photo inside, nothing else

  // The folder swapped for a link after the photo was indexed: the same refusal.
  fs::rename(library / "sub", dir_ / "old-sub");
  fs::create_directory_symlink(outside, library / "sub");
  // This photo's thumbnail is already cached from the loop above, so the refusal also shows that
  // the path is checked even when an answer is at hand.
  Result<std::string> swapped = library_thumbnail_worker(inside.string(), dir_, folders);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(),
            "not a photo of the library: " + inside.string() + " (a folder on the path is a link)");
}

// The two limits meet at 20 GiB, where a twentieth is exactly 1 GiB. Below that the share counts,
// so 10 GiB gives 512 MiB and 4 MiB gives 209715 bytes after integer division; above it the floor
// stays at 1 GiB.
TEST(PrewarmSpaceFloor, is_one_gib_or_five_percent_of_the_volume_whichever_is_less) {
  const struct {
    uint64_t volume;
    uint64_t floor;
  } cases[] = {
      {0, 0},
      {4u << 20, (4u << 20) / 20},
      {uint64_t{20} << 30, uint64_t{1} << 30},
      {uint64_t{2} << 40, uint64_t{1} << 30},
      {uint64_t{10} << 30, (uint64_t{10} << 30) / 20},
  };
  for (const auto& c : cases) EXPECT_EQ(prewarm_space_floor(c.volume), c.floor) << c.volume;
}

// A small file system of its own for the data folder, mounted for the test's lifetime.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    // A refused mount is kept as a flag, since the test is to be skipped then and not failed. The
    // caller reads errno for the reason, so nothing may be called after mount here.
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
  }
  ~SmallDisk() {
    // Detaching works even while a worker still has a file open on the disk, where a plain unmount
    // would report it busy.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  uint64_t available() const {
    struct statvfs info {};
    // Blocks open to ordinary users times the fragment size, in bytes. A failed query gives 0,
    // which reads as a full disk.
    return ::statvfs(at_.c_str(), &info) == 0 ? uint64_t{info.f_bavail} * info.f_frsize : 0;
  }
  uint64_t size() const {
    struct statvfs info {};
    return ::statvfs(at_.c_str(), &info) == 0 ? uint64_t{info.f_blocks} * info.f_frsize : 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(ThumbnailRequests, prewarm_stops_above_a_nearly_full_disk_and_goes_on_once_there_is_room) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs this test fills needs root";
  const fs::path data = dir_ / "data";
  // Being a local, the disk is unmounted when the test body ends, before TearDown deletes the
  // folder it is mounted in. Photos and database lie outside it, so filling it affects only the
  // cache.
  const SmallDisk disk(data);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::vector<std::string> photos;
  for (const char* colour : {"red", "green", "blue"}) {
    photos.push_back(convert_to(dir_ / (std::string(colour) + ".png"),
                                {"-size", "40x30", std::string("xc:") + colour})
                         .string());
  }
  index(dir_.string(), photos);
  fs::create_directories(thumbnail_dir(data));
  // Everything but half the floor goes to other files, as a disk filled by something else.
  const uint64_t floor = prewarm_space_floor(disk.size());
  const fs::path ballast = data / "ballast";
  {
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Reserves real blocks; a sparse file of the same length would leave the free space as it was.
    // With a floor of 209715 bytes about 104857 stay free, which is under the floor but not zero.
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(disk.available() - floor / 2)), 0);
    ::close(fd);
  }
  ASSERT_LT(disk.available(), floor);

  const test::LogCapture log;
  // How many paths are queued before a worker meets the floor and stops the run is a race.
  EXPECT_GE(thumbnail_prewarm_thread(data, db_), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.matching("thumb prewarm: stopped").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::string> stopped = log.matching("thumb prewarm: stopped");
  // More than one worker may run into the floor, yet the stop is reported once for the run.
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].find("WARN] vorn: thumb prewarm: stopped, "), std::string::npos);
  EXPECT_NE(stopped[0].find("under the floor of " + std::to_string(floor) + " bytes"),
            std::string::npos);
  EXPECT_EQ(cache_files_of(data), 0u);
  // The run has to stop because of the floor, not because a write failed on a full disk.
  EXPECT_GT(disk.available(), 0u);

  fs::remove(ballast);
  // No thumbnail was made before, so all three paths are queued again: a stopped run must not keep
  // a later one from working.
  EXPECT_EQ(thumbnail_prewarm_thread(data, db_), 3u);
  const auto room_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cache_files_of(data) < 3 && std::chrono::steady_clock::now() < room_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cache_files_of(data), 3u);
}

}  // namespace
}  // namespace vorn
