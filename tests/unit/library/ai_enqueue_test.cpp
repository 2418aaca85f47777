// The AI enqueue jobs of the scans and of "run_ai_tagging".
#include "library/ai_enqueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "test_library.h"
#include "utils/logging.h"

namespace vorn {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<AiJob> drain(AiJobReceiver& rx) {
  std::vector<AiJob> jobs;
  while (auto job = rx.try_receive()) jobs.push_back(std::move(*job));
  return jobs;
}

std::vector<int64_t> ids_of(const std::vector<AiJob>& jobs) {
  std::vector<int64_t> ids;
  for (const AiJob& job : jobs) ids.push_back(job.file_id);
  return ids;
}

using test::LogCapture;

class AiEnqueueTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = lib_.add_folder("/p"); }

  // `count` photos with ids 1..count, all lacking the custom tag "cat".
  void add_untagged_photos(int count) {
    ASSERT_TRUE(lib_.db().add_custom_tag("cat", {}, 0.2).ok());
    lib_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO files(id, folder_id, path, display_path, filename, size, mtime, "
              "created_at) SELECT i, " +
              std::to_string(folder_) +
              ", '/p/' || i || '.jpg', '/p/' || i || '.jpg', i || '.jpg', 1, 1, 1 FROM n");
  }
  // Links photos first..last to "cat", as the AI worker's tag pass does.
  void tag_photos(int64_t first, int64_t last) {
    lib_.exec("INSERT OR IGNORE INTO tags(name) VALUES('cat')");
    lib_.exec(
        "INSERT OR REPLACE INTO file_tags(file_id, tag_id, confidence, source) "
        "SELECT id, (SELECT id FROM tags WHERE name='cat'), 0.5, 1 FROM files WHERE id "
        "BETWEEN " +
        std::to_string(first) + " AND " + std::to_string(last));
  }

  test::TempLibrary lib_;
  int64_t folder_ = 0;
};

TEST_F(AiEnqueueTest, photos_become_indexing_jobs_until_the_channel_refuses_one) {
  const std::vector<Database::PendingPhoto> photos = {
      {11, "/p/a.jpg"}, {12, "/p/b.jpg"}, {13, "/p/c.jpg"}};
  auto [tx, rx] = make_ai_channel(2);

  EXPECT_EQ(enqueue_photos(photos, tx, 4), 2u);
  auto jobs = drain(rx);
  EXPECT_THAT(ids_of(jobs), ElementsAre(11, 12));  // c found the channel full
  EXPECT_EQ(jobs[0].path, "/p/a.jpg");
  EXPECT_EQ(jobs[0].generation, 4u);
  EXPECT_FALSE(jobs[0].tags.has_value());
  EXPECT_FALSE(jobs[0].tagging);

  // Nothing reads the library: the jobs are what the scan knew.
  EXPECT_EQ(lib_.value("SELECT COUNT(*) FROM files"), "0");
  AiJobSender closed;
  EXPECT_EQ(enqueue_photos(photos, closed, 4), 0u);
}

TEST_F(AiEnqueueTest, tagging_enqueue_copies_the_filter_and_marks_jobs_as_tagging) {
  add_untagged_photos(3);
  auto [tx, rx] = make_ai_channel();
  const std::vector<std::string> names = {"cat", "Dog"};
  LogCapture log;
  auto sent = ai_tagging_enqueue_worker(names, lib_.db(), tx, 9);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, 3u);
  auto jobs = drain(rx);
  EXPECT_THAT(ids_of(jobs), ElementsAre(1, 2, 3));
  EXPECT_EQ(jobs[1].path, "/p/2.jpg");
  EXPECT_EQ(jobs[1].tags, names);
  EXPECT_TRUE(jobs[1].tagging);
  EXPECT_EQ(jobs[1].generation, 9u);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("INFO] vorn: AI tagging: enqueued 3 files")));

  ASSERT_TRUE(ai_tagging_enqueue_worker(std::nullopt, lib_.db(), tx, 9).ok());
  EXPECT_FALSE(drain(rx)[0].tags.has_value());
}

// The worker tags photos while the enqueue pages through them: every photo it tags leaves the
// pending set, which shifted an OFFSET page past photos never sent.
TEST_F(AiEnqueueTest, tagging_enqueue_sends_every_photo_while_the_worker_tags_them) {
  constexpr int kPhotos = 12'000;
  add_untagged_photos(kPhotos);
  // Named ends, not a structured binding: the worker below captures the receiver.
  auto channel = make_ai_channel();
  AiJobSender& tx = channel.first;
  AiJobReceiver& rx = channel.second;
  std::vector<int64_t> received;
  int waits = 0;
  // Each wait for a full channel stands in for the worker: it takes every waiting job and
  // tags those photos.
  const Sleeper worker = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, kFullChannelRetry);
    ++waits;
    auto jobs = drain(rx);
    for (const AiJob& job : jobs) received.push_back(job.file_id);
    if (!jobs.empty()) tag_photos(jobs.front().file_id, jobs.back().file_id);
  };
  auto sent = ai_tagging_enqueue_worker(std::nullopt, lib_.db(), tx, 0, worker);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, static_cast<uint64_t>(kPhotos));
  for (const AiJob& job : drain(rx)) received.push_back(job.file_id);
  ASSERT_EQ(received.size(), static_cast<size_t>(kPhotos));
  for (int i = 0; i < kPhotos; ++i) ASSERT_EQ(received[i], i + 1);
  EXPECT_GE(waits, kPhotos / static_cast<int>(kAiChannelCapacity) - 1);
}

TEST_F(AiEnqueueTest, tagging_enqueue_stops_with_a_warning_when_the_queue_is_closed) {
  add_untagged_photos(2);
  auto channel = make_ai_channel();
  { AiJobReceiver gone = std::move(channel.second); }
  LogCapture log;
  auto sent = ai_tagging_enqueue_worker(std::nullopt, lib_.db(), channel.first, 0);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 0u);
  EXPECT_THAT(
      log.lines(),
      Contains(HasSubstr("WARN] vorn: run_ai_tagging: AI queue closed — aborting enqueue")));
}

TEST_F(AiEnqueueTest, tagging_enqueue_answers_a_failed_page_read_with_its_error) {
  add_untagged_photos(1);
  lib_.exec("DROP TABLE custom_tags");
  auto [tx, rx] = make_ai_channel();
  auto sent = ai_tagging_enqueue_worker(std::nullopt, lib_.db(), tx, 0);
  ASSERT_FALSE(sent.ok());
  EXPECT_THAT(sent.error(), HasSubstr("no such table"));
}

}  // namespace
}  // namespace vorn
