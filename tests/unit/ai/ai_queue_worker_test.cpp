/*
 * Runs ai_queue_worker on the test's own thread against a temporary library, a fake engine and a
 * fake encoder. Jobs go in through tx_, the worker takes over rx_, and results are read back from
 * the database, the recorded events and the captured log. Sleeping is faked: the sleep callback
 * records the pause, moves now_ on and calls on_sleep_, which is where a test acts while the
 * worker runs. The worker returns when its channel closes, so a test must drop the sending ends,
 * before the run or from on_sleep_, or the run would not end.
 */
#include "ai/ai_queue_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_recorder.h"
#include "fake_engine.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using std::chrono::milliseconds;

// Starts with a loaded engine and the tag cache marked ready. A test that wants another state sets
// it before run, because inputs() copies the shared pointers at that moment.
class AiQueueWorkerTest : public ::testing::Test {
 protected:
  AiQueueWorkerTest() {
    auto [tx, rx] = make_ai_channel();
    tx_ = tx;
    rx_.emplace(std::move(rx));
    test::load_fake_engine(*slot_);
    tag_ready_->store(true);
    folder_ = library_.add_folder("/photos");
  }

  // A photo row whose image embeds as `embedding` (absent: its image cannot be embedded).
  int64_t add_photo(const std::string& name, std::optional<std::vector<float>> embedding = {}) {
    const int64_t id = library_.add_file(folder_, name);
    if (embedding) encoder_.set(path_of(id), *embedding);
    return id;
  }
  // The fake encoder is keyed by this path, and the jobs carry it too.
  std::string path_of(int64_t id) {
    return library_.value("SELECT display_path FROM files WHERE id=" + std::to_string(id));
  }
  std::string code_of(int64_t id) {
    return library_.value("SELECT ai_processed FROM files WHERE id=" + std::to_string(id));
  }
  // "name:confidence:source" of every link of the photo, by name.
  std::vector<std::string> links_of(int64_t id) {
    std::vector<std::string> links;
    auto tags = library_.db().get_file_tags(id);
    EXPECT_TRUE(tags.ok());
    for (const FileTagRecord& tag : *tags) {
      links.push_back(tag.name + ":" + fmt::format("{:.2f}", tag.confidence) + ":" +
                      std::to_string(static_cast<int64_t>(tag.source)));
    }
    // Sorted so that expectations do not depend on the order in which the database answers.
    std::sort(links.begin(), links.end());
    return links;
  }
  AiJob job_for(int64_t id, bool tagging = false,
                std::optional<std::vector<std::string>> tags = std::nullopt) {
    return {path_of(id), std::move(tags), id, 0, tagging};
  }
  void send(AiJob job) { ASSERT_EQ(tx_.try_send(job), SendOutcome::kSent); }

  // The database pointer is built on an empty owner, so the worker does not delete the Database,
  // which belongs to library_ and must outlive the run.
  AiQueueWorkerInputs inputs() {
    return {
        .events = events_,
        .db = std::shared_ptr<Database>(std::shared_ptr<Database>(), &library_.db()),
        .engine = slot_,
        .tag_cache = cache_,
        .tag_ready = tag_ready_,
        .queue_generation = generation_,
        .send_own = send_own_,
        .embed = encoder_.image(),
        .sleep =
            [this](milliseconds pause) {
              // Recorded before on_sleep_ runs, so a hook finds the current pause already counted
              // in sleeps_.
              sleeps_.push_back(pause);
              // The clock moves here alone, so the time between two events is the sum of the
              // pauses between them.
              now_ += pause;
              if (on_sleep_) on_sleep_(pause);
            },
        .now = [this] { return now_; },
    };
  }
  // Runs the worker on this thread until the channel closes. Unless `keep_sender`, the test's
  // sending end goes first, so the worker ends once the queued jobs are done.
  void run(bool keep_sender = false) {
    // Jobs already queued stay in the channel when the sender goes.
    if (!keep_sender) tx_ = AiJobSender();
    // Gives the receiver away: a second run needs a new channel in rx_ first.
    ai_queue_worker(std::move(*rx_), inputs());
  }
  std::vector<milliseconds> sleeps_without_job_pauses() const {
    std::vector<milliseconds> pauses;
    for (milliseconds pause : sleeps_) {
      // Compares lengths, so another wait that lasts exactly as long as kAfterJobPause is left out
      // too.
      if (pause != kAfterJobPause) pauses.push_back(pause);
    }
    return pauses;
  }

  test::TempLibrary library_;
  int64_t folder_ = 0;
  AiJobSender tx_;
  std::optional<AiJobReceiver> rx_;
  std::shared_ptr<EngineSlot> slot_ = std::make_shared<EngineSlot>();
  std::shared_ptr<TagCache> cache_ = std::make_shared<TagCache>();
  std::shared_ptr<std::atomic<bool>> tag_ready_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  // Empty unless a test sets it; the worker can then refill its channel through it.
  std::function<SendOutcome(AiJob&)> send_own_;
  std::shared_ptr<test::EventRecorder> events_ = std::make_shared<test::EventRecorder>();
  test::FakeEncoder encoder_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<milliseconds> sleeps_;
  std::function<void(milliseconds)> on_sleep_;
};

// The third poll opens the gate: until then the row keeps code 0, and afterwards the queued job
// runs through to code 3.
TEST_F(AiQueueWorkerTest, takes_no_job_before_the_tag_cache_is_ready) {
  tag_ready_->store(false);
  const int64_t id = add_photo("a.jpg", std::vector<float>{1, 0});
  send(job_for(id));
  int polls = 0;
  on_sleep_ = [&](milliseconds pause) {
    // The pause after a job is as long as a poll: count only the waits before the cache is ready.
    if (pause != kTagReadyPoll || tag_ready_->load() || ++polls < 3) return;
    EXPECT_EQ(code_of(id), "0");  // still waiting in the channel
    tag_ready_->store(true);
    // Dropped only now: had the channel closed earlier, the worker would have ended during the
    // wait and left the job undone.
    tx_ = AiJobSender();
  };
  run(/*keep_sender=*/true);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(code_of(id), "3");
}

TEST_F(AiQueueWorkerTest, ends_while_waiting_for_the_tag_cache_once_the_channel_closes) {
  send(job_for(add_photo("a.jpg", std::vector<float>{1})));
  tag_ready_->store(false);
  run();
  // Not one poll is slept through: the closed channel ends the wait, and the queued job is given
  // up without reaching the encoder.
  EXPECT_THAT(sleeps_, IsEmpty());
  EXPECT_EQ(encoder_.calls(), 0);
}

TEST_F(AiQueueWorkerTest, drops_jobs_of_an_older_generation_without_a_trace) {
  const int64_t old_id = add_photo("old.jpg", std::vector<float>{1});
  const int64_t new_id = add_photo("new.jpg", std::vector<float>{1});
  send(job_for(old_id));  // generation 0
  // Jobs of generation 0 are now below the counter and stale; the current job carries 1 to match
  // it.
  generation_->store(1);
  AiJob current = job_for(new_id);
  current.generation = 1;
  send(current);
  run();
  EXPECT_EQ(code_of(old_id), "0");
  EXPECT_EQ(code_of(new_id), "3");
  // The dropped job reaches neither the encoder nor the done count, which ends at 1.
  EXPECT_EQ(encoder_.calls(), 1);
  EXPECT_THAT(events_->events(),
              ElementsAre(R"(ai-queue-status {"done":1,"remaining":0,"tagging":false})"));
}

TEST_F(AiQueueWorkerTest, holds_the_job_and_checks_every_five_seconds_until_an_engine_is_there) {
  // Puts an empty slot in place of the loaded one. This must happen before run, which hands slot_
  // to the worker.
  slot_ = std::make_shared<EngineSlot>();
  const int64_t id = add_photo("a.jpg", std::vector<float>{1});
  send(job_for(id));
  on_sleep_ = [&](milliseconds pause) {
    // The current pause is already recorded, so size 3 means the third wait; no status may have
    // gone out by then.
    if (pause == kEngineWaitPause && sleeps_.size() == 3) {
      EXPECT_THAT(events_->events(), IsEmpty());
      test::load_fake_engine(*slot_);
      tx_ = AiJobSender();
    }
  };
  run(/*keep_sender=*/true);
  // Three waits and then the pause after the finished job: the one job sent was held through the
  // waits, not lost.
  EXPECT_THAT(sleeps_, ElementsAre(kEngineWaitPause, kEngineWaitPause, kEngineWaitPause,
                                   kAfterJobPause));
  EXPECT_EQ(code_of(id), "3");
}

TEST_F(AiQueueWorkerTest, the_embedding_step_by_what_the_photo_has) {
  struct Case {
    const char* name;
    bool stored;     // an embedding is stored already
    bool readable;   // the image can be embedded
    bool tagging;
    const char* code;
    int encoder_calls;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"stored embedding is not made again", true, true, false, "3", 0, {}},
      {"non-tagging job never tags", false, true, false, "3", 1, {}},
      {"unreadable image", false, false, false, "2", 1, {}},
      {"unreadable image, tagging job", false, false, true, "2", 1, {}},
      {"tagging job reads the stored embedding", true, true, true, "3", 0, {"sea:0.90:1"}},
  };
  // An image embedding of [1, 0] scores 0.9 against sea, above its threshold of 0.5, so a readable
  // case without links shows that no tagging took place.
  cache_->replace({{"sea", {0.9f, 0}, 0.5}});
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    const int64_t id = add_photo(std::string(c.name) + ".jpg");
    // Cases with a stored embedding have a readable image too, so the encoder could answer if the
    // worker asked it.
    if (c.readable) encoder_.set(path_of(id), {1, 0});
    if (c.stored) {
      ASSERT_TRUE(library_.db().set_embedding(id, {1, 0}).ok());
    }
    ids.push_back(id);
  }
  test::LogCapture log;
  for (std::size_t i = 0; i < std::size(cases); ++i) send(job_for(ids[i], cases[i].tagging));
  std::vector<int> calls_after;
  // calls() counts up over the whole run, so it is noted after each job and the difference to the
  // job before gives a case's own calls: notes of 0, 1, 2, 3, 3 mean 0, 1, 1, 1, 0.
  on_sleep_ = [&](milliseconds pause) {
    if (pause == kAfterJobPause) calls_after.push_back(encoder_.calls());
  };
  run();
  // Stops here if a pause is missing, as the loop below indexes calls_after by case.
  ASSERT_THAT(calls_after, SizeIs(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int calls = calls_after[i] - (i == 0 ? 0 : calls_after[i - 1]);
    EXPECT_EQ(code_of(ids[i]), c.code) << c.name;
    EXPECT_EQ(calls, c.encoder_calls) << c.name;
    EXPECT_EQ(links_of(ids[i]), c.links) << c.name;
  }
  // An image that cannot be embedded is an expected outcome and logs neither a warning nor an
  // error.
  EXPECT_THAT(log.matching("WARN"), IsEmpty());
  EXPECT_THAT(log.matching("ERROR"), IsEmpty());
}

TEST_F(AiQueueWorkerTest, tag_pass_matches_strictly_above_the_threshold_and_logs_five_best) {
  // The photo embeds as [1, 0, ...]: a tag's score is its embedding's first value.
  const int64_t id = add_photo("p.jpg", std::vector<float>{1, 0, 0});
  struct Case {
    const char* name;
    std::vector<TagCacheEntry> tags;
    std::vector<std::string> links;
    std::string logged;
  };
  // In the first case sea scores 0.5, which is not above 0.5, while dog scores 1 * 0.25 + 0 * 9 =
  // 0.25, above 0.06. In the last case t5 and t1, at 0.12 and 0.11, get their links but fall
  // outside the five logged.
  const std::vector<Case> cases = {
      {"score equal to the threshold does not match",
       {{"sea", {0.5f}, 0.5}, {"dog", {0.25f, 9}, 0.06}},
       {"dog:0.25:1"},
       "tag ID PATH: dog=0.250"},
      {"no match writes unknown and names every threshold",
       {{"sea", {0.5f}, 0.5}, {"cat", {-0.25f}, 0.1}},
       {"unknown:1.00:1"},
       "tag ID PATH: no match (best 0.500, tags [sea:0.5, cat:0.1]) -> unknown"},
      {"seven matches: all written, five best logged in score order",
       {{"t1", {0.11f}, 0.1},
        {"t2", {0.17f}, 0.1},
        {"t3", {0.13f}, 0.1},
        {"t4", {0.16f}, 0.1},
        {"t5", {0.12f}, 0.1},
        {"t6", {0.15f}, 0.1},
        {"t7", {0.14f}, 0.1}},
       {"t1:0.11:1", "t2:0.17:1", "t3:0.13:1", "t4:0.16:1", "t5:0.12:1", "t6:0.15:1",
        "t7:0.14:1"},
       "tag ID PATH: t2=0.170, t4=0.160, t6=0.150, t7=0.140, t3=0.130"},
  };
  const std::string prefix = "tag " + std::to_string(id) + " " + path_of(id) + ": ";
  for (const Case& c : cases) {
    // The cases share one photo, so the links and progress of the case before must go, or they
    // would pass for the results of this one.
    library_.exec("DELETE FROM file_tags");
    library_.exec("UPDATE files SET ai_processed = 0");
    cache_->replace(c.tags);
    // The run before used up both ends of its channel, so each case gets a new one.
    auto [tx, rx] = make_ai_channel();
    tx_ = std::move(tx);
    rx_.emplace(std::move(rx));
    send(job_for(id, /*tagging=*/true));
    test::LogCapture log;
    run();
    EXPECT_EQ(code_of(id), "3") << c.name;
    EXPECT_EQ(links_of(id), c.links) << c.name;
    std::string expected = c.logged;
    // The id and path are known only at run time, so the opening of the expected line is swapped
    // for the real one.
    expected.replace(0, std::string("tag ID PATH: ").size(), prefix);
    EXPECT_THAT(log.matching("vorn::ai::queue: tag "), ElementsAre(HasSubstr(expected))) << c.name;
  }
}

TEST_F(AiQueueWorkerTest, tag_pass_keeps_earlier_ai_links_and_replaces_unknown_by_a_match) {
  const int64_t id = add_photo("p.jpg", std::vector<float>{1});
  // old is not in the tag cache and still keeps its link; unknown goes because sea scores 0.75,
  // above 0.5.
  ASSERT_TRUE(
      library_.db().add_file_tags(id, {{"unknown", 1.0f}, {"old", 0.3f}}, TagSource::kAi).ok());
  cache_->replace({{"sea", {0.75f}, 0.5}});
  send(job_for(id, true));
  run();
  EXPECT_THAT(links_of(id), ElementsAre("old:0.30:1", "sea:0.75:1"));
}

// Both filters leave no tag: Sea differs from the cached sea in case, and an empty list selects
// none, unlike an absent one, which leaves the whole cache in play. Photo b keeps its unknown
// link, and the two jobs yield a single log line.
TEST_F(AiQueueWorkerTest, tagging_without_a_tag_to_match_touches_no_link_and_says_so_once) {
  const int64_t a = add_photo("a.jpg", std::vector<float>{1});
  const int64_t b = add_photo("b.jpg", std::vector<float>{1});
  ASSERT_TRUE(library_.db().add_file_tags(b, {{"unknown", 1.0f}}, TagSource::kAi).ok());
  cache_->replace({{"sea", {1}, 0.1}});
  send(job_for(a, true, std::vector<std::string>{"Sea"}));  // filter names no cached tag
  send(job_for(b, true, std::vector<std::string>{}));
  test::LogCapture log;
  run();
  EXPECT_EQ(code_of(a), "3");
  EXPECT_THAT(links_of(a), IsEmpty());
  EXPECT_THAT(links_of(b), ElementsAre("unknown:1.00:1"));
  EXPECT_THAT(log.matching("nothing to match"),
              ElementsAre(HasSubstr("INFO] vorn::ai::queue: AI tagging: no tags defined — "
                                    "nothing to match")));
}

TEST_F(AiQueueWorkerTest, a_failing_library_gets_four_attempts_with_growing_pauses) {
  const int64_t id = add_photo("a.jpg", std::vector<float>{1});
  // Refuses every update of a files row, so the job cannot write its result and each attempt fails
  // with this text.
  library_.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'disk on fire'); "
      "END");
  send(job_for(id));
  test::LogCapture log;
  // The pauses of 1, 5 and 10 seconds are faked, so the test does not wait them out.
  run();
  EXPECT_THAT(sleeps_without_job_pauses(),
              ElementsAre(milliseconds(1000), milliseconds(5000), milliseconds(10000)));
  const std::string path = path_of(id);
  EXPECT_THAT(log.matching("AI task failed"),
              ElementsAre(HasSubstr("WARN] vorn::ai::queue: AI task failed (attempt 1) for " + path +
                                    ": disk on fire; retrying in 1s"),
                          HasSubstr("(attempt 2) for " + path + ": disk on fire; retrying in 5s"),
                          HasSubstr("(attempt 3) for " + path + ": disk on fire; retrying in 10s"),
                          HasSubstr("ERROR] vorn::ai::queue: AI task failed permanently for file " +
                                    std::to_string(id) + " (" + path + "): disk on fire")));
  // The row keeps code 0 after the worker gives up, yet the job counts as done in the status.
  EXPECT_EQ(code_of(id), "0");
  EXPECT_THAT(events_->events(),
              ElementsAre(R"(ai-queue-status {"done":1,"remaining":0,"tagging":false})"));
}

TEST_F(AiQueueWorkerTest, status_at_most_every_300_ms_and_always_when_the_channel_runs_empty) {
  for (int i = 0; i < 5; ++i) send(job_for(add_photo(std::to_string(i) + ".jpg", std::vector<float>{1})));
  AiJob tagging = job_for(add_photo("t.jpg", std::vector<float>{1}), true);
  send(tagging);
  // The jobs end at 0, 100, 200, 300, 400 and 500 ms. The first reports, the fourth reports 300 ms
  // later, and the sixth reports after only 200 ms because nothing remains. That last job is the
  // tagging one, and its status says so.
  run();
  // Each job ends 100 ms after the one before; the first status is never held back.
  EXPECT_THAT(events_->events(),
              ElementsAre(R"(ai-queue-status {"done":1,"remaining":5,"tagging":false})",
                          R"(ai-queue-status {"done":4,"remaining":2,"tagging":false})",
                          R"(ai-queue-status {"done":6,"remaining":0,"tagging":true})"));
}

TEST_F(AiQueueWorkerTest, queues_the_waiting_photos_itself_when_the_channel_runs_empty) {
  // More photos wait than the channel holds; one of them fails for good and must not come
  // back again and again.
  library_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO files(folder_id, path, display_path, filename, size, mtime, created_at) "
      "SELECT " + std::to_string(folder_) + ", '/p/' || i, '/p/' || i, i, 1, 1, 1 FROM n");
  // This one row refuses its updates, so it keeps code 0 and still counts as waiting after its
  // attempts are used up.
  library_.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON files WHEN NEW.path = '/p/7' "
      "BEGIN SELECT RAISE(ABORT, 'bad row'); END");
  // encoder_ knows none of the 1500 paths, so this encoder gives any image the same vector.
  ImageEncoder any_image = [](Engine&, const std::filesystem::path&) {
    return Result<std::vector<float>>(std::vector<float>{1});
  };
  auto own_sender = std::make_shared<AiJobSender>(tx_);
  std::weak_ptr<AiJobSender> weak = own_sender;
  // Holds the sender weakly: a strong copy inside the worker's own inputs would keep the channel
  // open, and the run would not end.
  send_own_ = [weak](AiJob& job) {
    auto sender = weak.lock();
    return sender ? sender->try_send(job) : SendOutcome::kClosed;
  };
  send(job_for(1));  // what a producer managed to queue
  on_sleep_ = [&](milliseconds pause) {
    if (pause != kAfterJobPause) return;
    // Two rows are enough to tell a single one left from several.
    auto waiting = library_.db().get_ai_pending(2);
    if (waiting.ok() && waiting->size() == 1) own_sender.reset();  // only the bad one is left
  };
  AiQueueWorkerInputs in = inputs();
  in.embed = any_image;
  // The fixture's sender must go as well, so that own_sender is the last one holding the channel
  // open.
  tx_ = AiJobSender();
  ai_queue_worker(std::move(*rx_), std::move(in));
  // 1500 rows less the refused one.
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM files WHERE ai_processed = 3"), "1499");
  EXPECT_EQ(library_.value("SELECT path FROM files WHERE ai_processed = 0"), "/p/7");
  // The refused photo is counted once among the 1500, which shows that it was not queued again.
  EXPECT_EQ(events_->events().back(),
            R"(ai-queue-status {"done":1500,"remaining":0,"tagging":false})");
}

TEST(TagMatchTexts, matches_with_three_decimals_and_thresholds_in_shortest_form) {
  // The limit of 2 cuts off c, and 0.12345 is shortened to 0.123; a threshold of 1.0 prints as 1.
  EXPECT_THAT(format_tag_matches({{"a", 0.12345f}, {"b", 1.0f}, {"c", -0.5f}}, 2),
              ElementsAre("a=0.123", "b=1.000"));
  EXPECT_THAT(format_tag_thresholds({{"a", {}, 0.06}, {"b", {}, 1.0}}), ElementsAre("a:0.06", "b:1"));
}

}  // namespace
}  // namespace vorn
