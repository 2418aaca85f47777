/*
 * Runs the exposure worker, the eyes-closed pass and the run that joins them against an in-memory
 * store, then checks stored flags, events and log lines. The worker fetches pending photos page by
 * page, has each one analysed and stores its flags, which takes it out of the pending set that the
 * next query sees. The joined run obtains the prompt embedding, does the eyes pass and counts
 * pending photos before exposure starts, so an early failure leaves no events. The store's rows
 * serve as both input and result, and its public fields inject failures and record queries.
 */
#include "library/reject_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "event_recorder.h"
#include "image_fixtures.h"
#include "library/thumbnail_cache.h"
#include "log_capture.h"
#include "pending_page.h"
#include "swapped_folder.h"
#include "test_library.h"

namespace vorn {
namespace {

using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The library's analysis state in memory, with the database's LIMIT/OFFSET paging. Photos are
// read only beneath a library folder, so the rows `add` makes have files in a real one.
class FakeStore : public RejectMetricsStore {
 public:
  // The members declared further down are already initialised when this body runs, so `root` can
  // be listed as a library folder here.
  FakeStore() { folders.push_back(root.string()); }
  ~FakeStore() override { std::filesystem::remove_all(root); }

  struct Row {
    std::string path;
    // An empty value means pending. A stored one counts as analysed even with both flags false, so
    // "normal" and "not yet looked at" stay distinct.
    std::optional<ExposureFlags> exposure;
    std::optional<std::vector<float>> embedding;
    // Pending for the eyes pass needs this to be empty and `embedding` to be set.
    std::optional<bool> eyes_closed;
  };

  void add(int64_t id, std::optional<std::vector<float>> embedding = std::nullopt) {
    const std::filesystem::path file = root / (std::to_string(id) + ".jpg");
    // The content is plain text, not an image, which suffices for tests that inject their own
    // analyzer. The temporary stream closes at the end of the statement, so the file is complete
    // at once.
    std::ofstream(file) << "photo";
    rows[id].path = file.string();
    rows[id].embedding = std::move(embedding);
  }
  // Covers `count` ids from `first` on: add_range(100, 5) makes 100 to 104.
  void add_range(int64_t first, int64_t count) {
    for (int64_t id = first; id < first + count; ++id) add(id);
  }

  Result<std::vector<Database::PendingPhoto>> get_exposure_pending(int64_t limit,
                                                                   int64_t offset) override {
    // Recorded before the failure check, so the size of `offsets` is the 1-based number of the
    // current query, and a failing query is counted too.
    offsets.push_back(offset);
    if (fail_query_at && offsets.size() == *fail_query_at) return make_error("database is locked");
    // The page is cut from the rows as they are now: photos stored since the last query no longer
    // count towards the offset.
    std::vector<Database::PendingPhoto> page =
        test::pending_page(rows, limit, offset, [](const Row& row) { return !row.exposure; });
    page_sizes.push_back(page.size());
    // The hook runs once the page is built, so rows it adds can appear in a later page but not in
    // this one.
    if (after_first_page && page_sizes.size() == 1) after_first_page();
    return page;
  }
  Result<void> set_exposure(int64_t file_id, bool overexposed, bool underexposed) override {
    // Fails before touching the row, which leaves the photo pending just as a failed database
    // write would.
    if (failing_ids.count(file_id)) return make_error("disk I/O error");
    rows.at(file_id).exposure = ExposureFlags{overexposed, underexposed};
    return {};
  }
  Result<int64_t> count_exposure_pending() override {
    if (fail_count) return make_error("database is locked");
    int64_t count = 0;
    // The negated optional is a bool and adds 1 for each row without flags.
    for (const auto& [id, row] : rows) count += !row.exposure;
    return count;
  }
  Result<std::vector<Database::EmbeddedPhoto>> get_eyes_pending() override {
    std::vector<Database::EmbeddedPhoto> pending;
    // The map iterates in ascending id order, which the test of a failure halfway through the eyes
    // pass depends on.
    for (const auto& [id, row] : rows) {
      if (row.embedding && !row.eyes_closed) pending.push_back({id, *row.embedding});
    }
    return pending;
  }
  Result<void> set_eyes_closed(int64_t file_id, bool eyes_closed) override {
    if (failing_ids.count(file_id)) return make_error("disk I/O error");
    rows.at(file_id).eyes_closed = eyes_closed;
    return {};
  }
  Result<std::vector<std::string>> get_folder_keys() override { return folders; }

  const std::filesystem::path root = test::unique_temp_dir("reject-store");
  std::vector<std::string> folders;
  std::map<int64_t, Row> rows;
  std::set<int64_t> failing_ids;
  std::optional<std::size_t> fail_query_at;  // 1-based number of the page query that fails
  bool fail_count = false;
  std::function<void()> after_first_page;
  std::vector<int64_t> offsets;
  std::vector<std::size_t> page_sizes;
};

using RecordingSink = test::EventRecorder;

// Builds the event text in the form the recorder yields: the event's name, a space and its JSON
// payload.
std::string progress(uint64_t done, int64_t total) {
  return "reject-analysis-progress {\"done\":" + std::to_string(done) +
         ",\"total\":" + std::to_string(total) + "}";
}
const std::string kComplete = "reject-analysis-complete {}";

// Every photo normally exposed, except that paths are recorded in analysis order.
struct RecordingAnalyzer {
  std::vector<std::string> seen;
  ExposureAnalyzer analyzer() {
    // The lambda refers to this struct through `this`, so the struct must stay alive for the whole
    // run. Default flags are both false, meaning normal exposure.
    return [this](const std::filesystem::path& image) {
      seen.push_back(image.string());
      return ExposureFlags{};
    };
  }
};

// With no thumbnail cache beneath this directory, the worker falls back to the photos themselves.
const std::filesystem::path kDataDir = "/nonexistent-vorn-data";

TEST(RejectMetricsWorker, pages_through_every_pending_photo_with_progress_every_20_and_at_total) {
  struct Case {
    int64_t pending;
    std::vector<std::size_t> pages;
    std::vector<uint64_t> progress_at;
  };
  // The run ends on an empty page, so even 40 photos that fit in one page take a second query. For
  // 120 the pages are 50, 50, 20 and 0. With 45, progress comes at 20 and 40 and once more at the
  // total; with none, just the completion is sent.
  const Case cases[] = {
      {0, {0}, {}},
      {40, {40, 0}, {20, 40}},
      {45, {45, 0}, {20, 40, 45}},
      {120, {50, 50, 20, 0}, {20, 40, 60, 80, 100, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    FakeStore store;
    store.add_range(1, c.pending);
    RecordingSink sink;
    RecordingAnalyzer analysis;
    LogCapture log;

    ASSERT_TRUE(reject_metrics_worker(&sink, kDataDir, store, c.pending, analysis.analyzer()));

    std::vector<std::string> expected;
    for (uint64_t done : c.progress_at) expected.push_back(progress(done, c.pending));
    expected.push_back(kComplete);
    EXPECT_EQ(sink.events(), expected);
    EXPECT_EQ(store.page_sizes, c.pages);
    // The offset stays 0 because each stored photo leaves the pending set. Advancing it by the
    // page size would jump over photos not yet analysed.
    EXPECT_EQ(store.offsets, std::vector<int64_t>(c.pages.size(), 0));
    EXPECT_EQ(analysis.seen.size(), static_cast<std::size_t>(c.pending));
    for (const auto& [id, row] : store.rows) EXPECT_TRUE(row.exposure.has_value()) << id;
    EXPECT_EQ(log.matching("reject metrics: exposure analyzed").size(), 1u);
    EXPECT_THAT(log.lines().back(),
                HasSubstr("vorn: reject metrics: exposure analyzed " + std::to_string(c.pending) +
                          " files (0 failed, treated as normal)"));
  }
}

TEST(RejectMetricsWorker, failed_store_warns_once_stays_pending_and_the_rest_is_analysed) {
  FakeStore store;
  store.add_range(1, 60);
  store.failing_ids = {3};
  RecordingSink sink;
  RecordingAnalyzer analysis;
  LogCapture log;

  ASSERT_TRUE(reject_metrics_worker(&sink, kDataDir, store, 60, analysis.analyzer()));

  // The failed photo is skipped by the offset, never fetched a second time.
  EXPECT_EQ(store.offsets, (std::vector<int64_t>{0, 1, 1}));
  EXPECT_EQ(analysis.seen.size(), 60u);
  // Still pending, so a later run can try this photo again.
  EXPECT_FALSE(store.rows.at(3).exposure.has_value());
  for (int64_t id = 4; id <= 60; ++id) EXPECT_TRUE(store.rows.at(id).exposure.has_value()) << id;
  EXPECT_THAT(log.matching("WARN"),
              ElementsAre(HasSubstr("vorn: reject exposure update failed for " +
                                    store.rows.at(3).path + ": disk I/O error")));
  EXPECT_THAT(log.lines().back(), HasSubstr("analyzed 60 files (1 failed, treated as normal)"));
  EXPECT_EQ(sink.events().back(), kComplete);
}

TEST(RejectMetricsWorker, analysis_that_throws_counts_as_failed_and_stores_normal_exposure) {
  FakeStore store;
  store.add_range(1, 3);
  RecordingSink sink;
  LogCapture log;
  // Ids 1 and 3 get a flag that differs from the default, so the normal value stored for id 2 is
  // clearly the fallback.
  const ExposureAnalyzer analyze = [](const std::filesystem::path& image) {
    if (image.filename() == "2.jpg") throw std::runtime_error("decoder blew up");
    return ExposureFlags{true, false};
  };

  ASSERT_TRUE(reject_metrics_worker(&sink, kDataDir, store, 3, analyze));

  EXPECT_EQ(store.rows.at(1).exposure, (ExposureFlags{true, false}));
  // Unlike a failed store, a failed analysis still writes flags, and the photo leaves the pending
  // set.
  EXPECT_EQ(store.rows.at(2).exposure, (ExposureFlags{false, false}));
  EXPECT_EQ(store.rows.at(3).exposure, (ExposureFlags{true, false}));
  EXPECT_THAT(log.lines().back(), HasSubstr("analyzed 3 files (1 failed, treated as normal)"));
}

TEST(RejectMetricsWorker, files_that_cannot_be_decoded_are_counted_as_failed) {
  const std::filesystem::path root = test::unique_temp_dir("reject-undecodable");
  std::ofstream(root / "damaged.jpg") << "not a JPEG";
  std::ofstream(root / "photo.heic") << "no decoder";
  const std::filesystem::path grey =
      test::convert_to(root / "grey.png", {"-size", "4x4", "xc:gray50"});
  FakeStore store;
  // These photos lie outside the store's own root, so their folder must be registered too or they
  // would be refused before decoding.
  store.folders.push_back(root.string());
  store.rows[1].path = (root / "damaged.jpg").string();
  store.rows[2].path = (root / "missing.png").string();
  store.rows[3].path = grey.string();
  store.rows[4].path = (root / "photo.heic").string();
  LogCapture log;

  // Leaving out the last argument uses the default analyzer, which really decodes. The null sink
  // shows that a run works without a receiver for events.
  ASSERT_TRUE(reject_metrics_worker(nullptr, root, store, 4));

  // The grey picture is normal by its own pixels and the other three by fallback, so the flags
  // look alike and the failure count in the summary tells them apart.
  for (int64_t id = 1; id <= 4; ++id) EXPECT_EQ(store.rows.at(id).exposure, ExposureFlags{}) << id;
  EXPECT_THAT(log.lines().back(), HasSubstr("analyzed 4 files (3 failed, treated as normal)"));
  std::filesystem::remove_all(root);
}

TEST(RejectMetricsWorker, failed_page_query_ends_the_run_without_events_or_summary) {
  FakeStore store;
  store.add_range(1, 70);
  // The first query delivers ids 1 to 50, and the second fails before 51 to 70 are seen.
  store.fail_query_at = 2;
  RecordingSink sink;
  RecordingAnalyzer analysis;
  LogCapture log;

  Result<void> run = reject_metrics_worker(&sink, kDataDir, store, 70, analysis.analyzer());

  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "database is locked");
  // The first page's flags stay; only its progress events went out, never the completion.
  EXPECT_TRUE(store.rows.at(50).exposure.has_value());
  EXPECT_FALSE(store.rows.at(51).exposure.has_value());
  EXPECT_EQ(sink.events(), (std::vector<std::string>{progress(20, 70), progress(40, 70)}));
  EXPECT_TRUE(log.matching("exposure analyzed").empty());
}

TEST(RejectMetricsWorker, photos_added_during_the_run_are_analysed_beyond_total) {
  FakeStore store;
  store.add_range(1, 40);
  // The first page already holds the 40 original photos, so these five come with the second one,
  // while the total passed in stays 40.
  store.after_first_page = [&] { store.add_range(100, 5); };
  RecordingSink sink;
  RecordingAnalyzer analysis;

  ASSERT_TRUE(reject_metrics_worker(&sink, kDataDir, store, 40, analysis.analyzer()));

  EXPECT_EQ(analysis.seen.size(), 45u);
  // 45 is neither a multiple of 20 nor the total, so no event marks it.
  EXPECT_EQ(sink.events(),
            (std::vector<std::string>{progress(20, 40), progress(40, 40), kComplete}));
}

TEST(RejectMetricsWorker, analyses_the_cached_thumbnail_when_the_photo_has_one) {
  const std::filesystem::path root = test::unique_temp_dir("reject-thumb");
  const std::filesystem::path photo = root / "photo.jpg";
  const std::filesystem::path other = root / "other.jpg";
  std::ofstream(photo) << "photo";
  std::ofstream(other) << "other";
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  const std::filesystem::path thumbnail = thumbnail_key(thumbnail_dir(root), photo.string(),
                                                        static_cast<uint64_t>(info.st_mtim.tv_sec));
  std::filesystem::create_directories(thumbnail.parent_path());
  // Placeholder text is enough because the recording analyzer notes the path and never decodes the
  // file.
  std::ofstream(thumbnail) << "thumb";
  FakeStore store;
  // Registers the folder so that other.jpg, which has no thumbnail, can be read from the library.
  store.folders.push_back(root.string());
  store.rows[1].path = photo.string();
  store.rows[2].path = other.string();
  RecordingAnalyzer analysis;

  ASSERT_TRUE(reject_metrics_worker(nullptr, root, store, 2, analysis.analyzer()));

  // The photo itself is read through its opened library folder.
  EXPECT_THAT(analysis.seen, ElementsAre(thumbnail.string(), EndsWith("/other.jpg")));
  std::filesystem::remove_all(root);
}

TEST(RejectMetricsWorker, photo_beneath_a_folder_swapped_for_a_link_is_not_read_and_stays_pending) {
  const std::filesystem::path root = test::unique_temp_dir("reject-swapped");
  const test::SwappedFolder folders(root);
  const std::filesystem::path inside =
      test::convert_to(folders.inside("b.png"), {"-size", "4x4", "xc:gray50"});
  test::convert_to(folders.stand_in("b.png"), {"-size", "4x4", "xc:white"});
  const std::filesystem::path white =
      test::convert_to(folders.library / "a.png", {"-size", "4x4", "xc:white"});
  FakeStore store;
  // Assignment replaces the store's default root, leaving this library as the sole folder.
  store.folders = {folders.library.string()};
  store.rows[1].path = inside.string();
  store.rows[2].path = white.string();
  // The swap follows the creation of the files, as these paths would lead elsewhere afterwards.
  folders.swap();
  LogCapture log;

  ASSERT_TRUE(reject_metrics_worker(nullptr, root, store, 2));

  // The white file outside would have read as overexposed: nothing of it is stored.
  EXPECT_FALSE(store.rows.at(1).exposure.has_value());
  // a.png lies directly in the library folder, so the swapped subfolder does not affect it and the
  // run carries on past the refused photo.
  EXPECT_EQ(store.rows.at(2).exposure, (ExposureFlags{true, false}));
  EXPECT_THAT(log.matching("WARN"),
              ElementsAre(HasSubstr("vorn: reject exposure: " + inside.string() +
                                    " not read: a folder on the path is a link")));
  EXPECT_THAT(log.lines().back(), HasSubstr("analyzed 2 files (1 failed, treated as normal)"));

  // The folder back in its place: the next run reads the photo itself.
  folders.restore();
  // The total is 1 because the first run stored flags for the other photo.
  ASSERT_TRUE(reject_metrics_worker(nullptr, root, store, 1));
  EXPECT_EQ(store.rows.at(1).exposure, ExposureFlags{});
  std::filesystem::remove_all(root);
}

TEST(EyesClosed, dot_product_must_exceed_the_threshold_over_the_shorter_length) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The next representable float above the threshold. Together with the threshold itself it shows
  // that the comparison is strict: equality is not closed, the smallest step up is.
  const float above = std::nextafter(kEyesClosedThreshold, 1.0f);
  struct Case {
    std::vector<float> image;
    std::vector<float> prompt;
    bool closed;
  };
  // In the third case 0.2 x 1 counts and the 5 is ignored; in the fourth 0.05 x 1 counts and the
  // 0.9 is ignored. The table therefore holds for thresholds from about 0.05 to just under 0.12,
  // and a change beyond that needs new numbers.
  const Case cases[] = {
      {{kEyesClosedThreshold}, {1.0f}, false},
      {{above}, {1.0f}, true},
      {{0.2f}, {1.0f, 5.0f}, true},        // compared over the image's own length
      {{0.05f, 0.9f}, {1.0f}, false},      // ... or over the prompt's
      {{}, {1.0f}, false},                 // nothing to compare
      {{nan, 1.0f}, {1.0f, 1.0f}, false},  // a NaN sum is not closed
      {{0.1f, 0.1f}, {0.5f, 0.7f}, true},  // 0.05 + 0.07
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shows_closed_eyes(c.image, c.prompt), c.closed) << ::testing::PrintToString(c.image);
  }
}

TEST(EyesClosed, pass_stores_every_pending_flag_and_logs_the_counts) {
  FakeStore store;
  store.add(1, std::vector<float>{0.5f});
  store.add(2, std::vector<float>{0.05f});
  store.add(3);  // no embedding yet: waits for a later run
  // Filled in directly without a file on disk, since the eyes pass works on stored embeddings and
  // opens no photo.
  store.rows[4].path = "/photos/4.jpg";
  store.rows[4].embedding = std::vector<float>{0.9f};
  // An embedding of 0.9 would be judged closed, so the flag staying false proves that the row was
  // not checked again.
  store.rows[4].eyes_closed = false;  // already checked
  LogCapture log;

  ASSERT_TRUE(run_eyes_closed_pass(store, std::vector<float>{1.0f}));

  EXPECT_EQ(store.rows.at(1).eyes_closed, true);
  EXPECT_EQ(store.rows.at(2).eyes_closed, false);
  EXPECT_FALSE(store.rows.at(3).eyes_closed.has_value());
  EXPECT_EQ(store.rows.at(4).eyes_closed, false);
  EXPECT_THAT(
      log.lines(),
      ElementsAre(HasSubstr("vorn: reject metrics: eyes-closed checked 2 files (1 closed)")));
}

// The prompt embedding an engine would give, or none.
PromptEmbedding engine_gives(Result<std::optional<std::vector<float>>> prompt) {
  // The closure keeps its own copy and returns a copy on each call. The result can be an
  // embedding, an empty optional for no engine, or an error, and the tests use all three.
  return [prompt = std::move(prompt)] { return prompt; };
}
const std::optional<std::vector<float>> kPrompt = std::vector<float>{1.0f};

TEST(RejectMetricsRun, without_an_engine_skips_the_eyes_pass_and_runs_the_exposure_job) {
  // No engine can appear in two ways: an empty function that must not be called, and a callable
  // that returns an empty optional.
  for (const PromptEmbedding& no_engine :
       {PromptEmbedding(), engine_gives(std::optional<std::vector<float>>())}) {
    FakeStore store;
    // At 0.9 the photo would be marked closed if the pass ran, so an empty flag shows that it was
    // skipped.
    store.add(1, std::vector<float>{0.9f});
    RecordingSink sink;
    RecordingAnalyzer analysis;
    LogCapture log;

    ASSERT_TRUE(run_reject_metrics(&sink, kDataDir, store, no_engine, analysis.analyzer()));

    EXPECT_FALSE(store.rows.at(1).eyes_closed.has_value());
    EXPECT_TRUE(log.matching("eyes-closed").empty());
    EXPECT_EQ(sink.events(), (std::vector<std::string>{progress(1, 1), kComplete}));
  }
}

TEST(RejectMetricsRun, with_nothing_pending_logs_zero_counts_and_still_completes) {
  FakeStore store;
  RecordingSink sink;
  RecordingAnalyzer analysis;
  LogCapture log;

  ASSERT_TRUE(
      run_reject_metrics(&sink, kDataDir, store, engine_gives(kPrompt), analysis.analyzer()));

  // With a prompt available the pass runs and logs even when no photo is waiting, in contrast to
  // the silent skip without an engine.
  EXPECT_EQ(log.matching("eyes-closed checked 0 files (0 closed)").size(), 1u);
  EXPECT_EQ(sink.events(), std::vector<std::string>{kComplete});
}

TEST(RejectMetricsRun, failures_before_the_exposure_job_end_the_run_without_events) {
  struct Case {
    std::string name;
    std::function<void(FakeStore&)> arrange;
    Result<std::optional<std::vector<float>>> prompt;
    std::string error;
  };
  // The cases fail at successive steps: obtaining the prompt, storing an eyes flag, then counting
  // the pending photos. Each error text must come back unchanged.
  const Case cases[] = {
      {"embedding", [](FakeStore&) {}, make_error("AI error: text session failed"),
       "AI error: text session failed"},
      {"eyes store", [](FakeStore& s) { s.failing_ids = {2}; }, kPrompt, "disk I/O error"},
      {"count", [](FakeStore& s) { s.fail_count = true; }, kPrompt, "database is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    // Every photo has an embedding above the threshold, so in the "eyes store" case id 1 is stored
    // as closed, id 2 fails and id 3 is never reached.
    for (int64_t id = 1; id <= 3; ++id) store.add(id, std::vector<float>{0.5f});
    c.arrange(store);
    RecordingSink sink;
    RecordingAnalyzer analysis;

    Result<void> run =
        run_reject_metrics(&sink, kDataDir, store, engine_gives(c.prompt), analysis.analyzer());

    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.error);
    // Not even the completion event may go out, as a receiver would take it for a finished
    // analysis.
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(analysis.seen.empty());
    if (c.name == "eyes store") {
      // Photos stored before the failure keep their flags; the rest stay empty.
      EXPECT_EQ(store.rows.at(1).eyes_closed, true);
      EXPECT_FALSE(store.rows.at(3).eyes_closed.has_value());
    }
  }
}

}  // namespace
}  // namespace vorn
