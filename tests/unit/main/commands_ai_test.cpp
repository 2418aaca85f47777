/*
 * Drives the search, custom tag, tagging, status and provider commands through the shared command
 * fixture and compares their answers, database rows and log lines. The fixture's state gets the
 * sending end of a fresh AI job queue while the test keeps the receiving end, so a test can
 * inspect the queued jobs, fill the queue or close it. No worker takes jobs off it. Commands that
 * need to embed text work only after load_engine, and tests that skip it check what happens
 * without an engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/engine_loader.h"
#include "command_fixture.h"
#include "fake_engine.h"

namespace vorn {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class AiCommands : public test::CommandTest {
 protected:
  // The sender is put into the state before a test dispatches anything, so every job a command
  // queues arrives at this receiver.
  AiCommands() {
    auto [tx, rx] = make_ai_channel();
    state_->ai_tx = tx;
    rx_.emplace(std::move(rx));
    folder_ = library_.add_folder("/p");
  }
  // Left to each test instead of the constructor, because several of them depend on the engine
  // being absent.
  void load_engine() { test::load_tiny_engine(*state_->engine, files_ / "models"); }
  // Empties the queue without waiting. Tests that loop rely on this: each round then sees only the
  // jobs of its own call.
  std::vector<AiJob> queued_jobs() {
    std::vector<AiJob> jobs;
    while (std::optional<AiJob> job = rx_->try_receive()) jobs.push_back(std::move(*job));
    return jobs;
  }
  // Gives each tag as name@threshold, separated by spaces. GROUP_CONCAT over no rows is NULL,
  // which COALESCE turns into the empty string that tests compare with.
  std::string custom_tags() {
    return library_.value(
        "SELECT COALESCE(GROUP_CONCAT(name || '@' || threshold, ' '), '') FROM custom_tags");
  }

  // Optional so that a test can destroy the receiver midway with reset(), which closes the queue
  // for the senders.
  std::optional<AiJobReceiver> rx_;
  int64_t folder_ = 0;
};

TEST_F(AiCommands, search_modes_are_matched_exactly_and_every_call_is_logged) {
  const std::pair<std::string, std::string> cases[] = {
      {"semantic", "error: AI engine not ready (models not locked)"},
      {"Semantic", "error: unknown search mode: Semantic"},
      {"TAG", "error: unknown search mode: TAG"},
      {"", "error: unknown search mode: "},
      {"tag", "[]"},  // needs no engine
  };
  for (const auto& [mode, expected] : cases) {
    EXPECT_EQ(answer("search", {{"query", " Cat "}, {"mode", mode}}), expected) << mode;
    // Exactly one line is expected even when the mode is refused. The query is logged untrimmed: "
    // Cat " leaves one space after the equals sign and two before `mode`.
    EXPECT_THAT(logged(), ElementsAre("INFO vorn: search query= Cat  mode=" + mode));
  }
}

TEST_F(AiCommands, semantic_search_answers_records_best_first_with_their_scores) {
  load_engine();
  // The tiny text encoder embeds every query as the unit ramp [1..8] / |[1..8]|.
  std::vector<float> ramp;
  // The squares of 1 to 8 add up to 204, so dividing by its root gives a vector of length 1 and
  // makes dot products usable as cosine scores.
  for (int i = 1; i <= 8; ++i) ramp.push_back(static_cast<float>(i) / std::sqrt(204.0f));
  // Against the ramp this scores the sum of i * (9 - i) over 204, which is 120 / 204 or about
  // 0.588, and so lands between the other two.
  std::vector<float> reversed(ramp.rbegin(), ramp.rend());
  std::vector<float> opposite;
  for (float x : ramp) opposite.push_back(-x);
  // The files are added in an order that differs from their rank, so results sorted by id would
  // fail the test.
  const int64_t low = library_.add_file(folder_, "low.jpg");
  const int64_t best = library_.add_file(folder_, "best.jpg");
  const int64_t middle = library_.add_file(folder_, "middle.jpg");
  const int64_t other_model = library_.add_file(folder_, "other.jpg");
  for (auto [id, embedding] : {std::pair{low, opposite}, std::pair{best, ramp},
                               std::pair{middle, reversed}, std::pair{other_model, ramp}}) {
    // Four numbers cannot be compared with a query of eight. The file must be left out of the
    // answer, not scored or reported as an error.
    if (id == other_model) embedding.resize(4);
    ASSERT_TRUE(library_.db().set_embedding(id, embedding).ok());
    ASSERT_TRUE(library_.db().set_ai_processed(id, AiProgress::kDoneWithEmbedding).ok());
  }
  Result<Json> found = call("search", {{"query", "a sunny beach"}, {"mode", "semantic"}});
  ASSERT_TRUE(found.ok()) << found.error();
  std::vector<int64_t> ids;
  std::vector<double> scores;
  for (const Json& record : *found) {
    ids.push_back(record["id"].get<int64_t>());
    scores.push_back(record["score"].get<double>());
  }
  // The worst match, with score -1, is still listed: semantic search ranks these files and does
  // not cut off low scores here.
  EXPECT_THAT(ids, ElementsAre(best, middle, low));
  EXPECT_NEAR(scores[0], 1.0, 1e-5);
  EXPECT_NEAR(scores[1], 120.0 / 204.0, 1e-5);
  EXPECT_NEAR(scores[2], -1.0, 1e-5);
}

TEST_F(AiCommands, add_custom_tag_checks_the_trimmed_name_then_the_threshold_bounds) {
  load_engine();
  struct Case {
    std::string name;
    double threshold;
    std::string expected;  // "" for an accepted tag
  };
  // Both bounds are themselves accepted, and values just outside are refused. The last row is
  // wrong twice, a blank name and a threshold of 0.9, and its error shows that the name is checked
  // first.
  const Case cases[] = {
      {"low", 0.01, ""},
      {"high", 0.5, ""},
      {"below", 0.0099, "error: threshold must be in [0.01, 0.5]"},
      {"above", 0.5001, "error: threshold must be in [0.01, 0.5]"},
      {" \t ", 0.9, "error: tag name is empty"},
  };
  for (const Case& c : cases) {
    const std::string got = answer("add_custom_tag", {{"name", c.name}, {"threshold", c.threshold}});
    if (c.expected.empty()) {
      // An accepted tag is answered with its id, so only the digits are checked.
      EXPECT_THAT(got, ::testing::MatchesRegex("[0-9]+")) << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
      EXPECT_THAT(logged(), IsEmpty()) << c.name;  // rejected input is not logged
    }
  }
  EXPECT_EQ(custom_tags(), "low@0.01 high@0.5");
}

// The trimmed form "sea" must appear in the log, the cache and the table, otherwise the second
// call would not find the existing tag and would create another.
TEST_F(AiCommands, add_custom_tag_stores_the_trimmed_name_once_and_refreshes_the_cache) {
  load_engine();
  const std::string id = answer("add_custom_tag", {{"name", "  sea \n"}, {"threshold", 0.25}});
  EXPECT_THAT(logged(), Contains("INFO vorn: add_custom_tag name=sea threshold=0.25"));
  EXPECT_THAT(logged(), Contains("INFO vorn: tag cache: 1 tags embedded"));
  // Stops the test on an empty cache, since the next line reads its first entry.
  ASSERT_EQ(state_->tag_cache->snapshot().size(), 1u);
  EXPECT_EQ(state_->tag_cache->snapshot()[0].name, "sea");
  // The same name again answers the same tag and keeps its threshold.
  EXPECT_EQ(answer("add_custom_tag", {{"name", "sea"}, {"threshold", 0.4}}), id);
  // The 0.4 of the second call is dropped: adding an existing name does not update it.
  EXPECT_EQ(custom_tags(), "sea@0.25");
}

TEST_F(AiCommands, add_custom_tag_without_engine_is_logged_and_stores_nothing) {
  EXPECT_EQ(answer("add_custom_tag", {{"name", "sea"}, {"threshold", 0.2}}),
            "error: AI engine not ready");
  // The call is logged before the engine is asked for, so a failed attempt still leaves a trace.
  EXPECT_THAT(logged(), ElementsAre("INFO vorn: add_custom_tag name=sea threshold=0.2"));
  EXPECT_EQ(custom_tags(), "");
}

// The custom tag is "Cat" and the photo carries "cat", so the removal has to match names without
// regard to case. The unrelated "pet" must survive.
TEST_F(AiCommands, delete_custom_tag_removes_the_library_tag_with_manual_links_too) {
  ASSERT_TRUE(library_.db().add_custom_tag("Cat", {}, 0.2).ok());
  const int64_t photo = library_.add_file(folder_, "a.jpg");
  ASSERT_TRUE(library_.db().update_tags(photo, {"cat", "pet"}).ok());
  // Seeded by hand so that an empty cache afterwards proves the command rebuilt it.
  state_->tag_cache->replace({{"Cat", {1}, 0.2}});
  const std::string id = library_.value("SELECT id FROM custom_tags");
  EXPECT_EQ(answer("delete_custom_tag", {{"id", std::stoll(id)}}), "null");
  EXPECT_THAT(logged(), ElementsAre("INFO vorn: delete_custom_tag id=" + id,
                                    "INFO vorn: removing tag \"Cat\" from all photos",
                                    "INFO vorn: tag cache: 0 tags embedded"));
  EXPECT_EQ(custom_tags(), "");
  EXPECT_EQ(library_.value("SELECT GROUP_CONCAT(name) FROM tags"), "pet");
  EXPECT_THAT(state_->tag_cache->snapshot(), IsEmpty());
  // An id of no custom tag still rebuilds the cache.
  EXPECT_EQ(answer("delete_custom_tag", {{"id", 999}}), "null");
  // With no tag found there is no name to remove from photos, so that line is missing while the
  // rebuild is still logged.
  EXPECT_THAT(logged(), ElementsAre("INFO vorn: delete_custom_tag id=999",
                                    "INFO vorn: tag cache: 0 tags embedded"));
}

TEST_F(AiCommands, clear_all_tags_answers_null_without_engine_and_empties_the_cache) {
  ASSERT_TRUE(library_.db().add_custom_tag("sea", {}, 0.2).ok());
  // Without this entry the cache would be empty from the start and the last check would prove
  // nothing.
  state_->tag_cache->replace({{"sea", {1}, 0.2}});
  EXPECT_EQ(answer("clear_all_tags", Json::object()), "null");
  EXPECT_EQ(custom_tags(), "");
  EXPECT_THAT(state_->tag_cache->snapshot(), IsEmpty());
}

TEST_F(AiCommands, run_ai_tagging_queues_tagging_jobs_with_the_names_in_id_order) {
  // With no tags in the library the call fails even though it names an id, and this is checked
  // before any are added.
  EXPECT_EQ(answer("run_ai_tagging", {{"tagIds", {1}}}), "error: no tags defined");
  EXPECT_THAT(logged(), ElementsAre("INFO vorn: run_ai_tagging: no tags defined — nothing to do"));
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(library_.db().add_custom_tag(name, {}, 0.2).ok());
  }
  const int64_t photo = library_.add_file(folder_, "a.jpg");
  library_.add_file(folder_, "b.jpg");
  // A value other than the default, so the check on the jobs shows that each one is stamped with
  // the current generation.
  state_->queue_generation->store(4);
  struct Case {
    Json tag_ids;
    // Two kinds of "nothing" must stay apart: no value means the job uses every tag, an empty list
    // means the filter matched none.
    std::optional<std::vector<std::string>> filter;
  };
  // The new tags have ids 1 to 3. Asking for 3, 1, 3 gives "a" and "c": in id order and each once.
  // Null and an empty array both mean no filter, whereas the unknown 99 still queues a job for
  // both photos, with an empty filter.
  const Case cases[] = {
      {{3, 1, 3}, std::vector<std::string>{"a", "c"}},
      {nullptr, std::nullopt},
      {Json::array(), std::nullopt},
      {{99}, std::vector<std::string>{}},  // present, and matches nothing
  };
  for (const Case& c : cases) {
    // The answer counts the queued jobs, one for each of the two photos, whatever the filter
    // holds.
    EXPECT_EQ(answer("run_ai_tagging", {{"tagIds", c.tag_ids}}), "2") << c.tag_ids;
    const std::vector<AiJob> jobs = queued_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].file_id, photo);
    EXPECT_EQ(jobs[0].path, "/photos/" + std::to_string(folder_) + "/a.jpg");
    EXPECT_TRUE(jobs[0].tagging);
    EXPECT_EQ(jobs[0].generation, 4u);
    EXPECT_EQ(jobs[0].tags, c.filter) << c.tag_ids;
  }
}

TEST_F(AiCommands, tagging_runs_waiting_on_a_full_queue_leave_the_ai_lane_free) {
  ASSERT_TRUE(library_.db().add_custom_tag("a", {}, 0.2).ok());
  const int64_t photo = library_.add_file(folder_, "a.jpg");
  // Fills every slot, so a later blocking send has to wait. As nothing reads the queue, it stays
  // full until the receiver is destroyed.
  for (std::size_t i = 0; i < kAiChannelCapacity; ++i) {
    AiJob filler{"x", std::nullopt, photo, 0, false};
    ASSERT_EQ(state_->ai_tx.try_send(filler), SendOutcome::kSent);
  }
  // More waiting runs than the AI lane has threads; a search there is still answered at once.
  std::vector<std::future<Result<Json>>> runs;
  for (int i = 0; i < 6; ++i) runs.push_back(send("run_ai_tagging", Json::object()));
  // Would hang behind the six runs if they occupied the lane's threads while waiting.
  EXPECT_EQ(answer("search", {{"query", "x"}, {"mode", "tag"}}), "[]");
  for (std::future<Result<Json>>& run : runs) {
    // A zero wait only asks for the current state. It proves that the runs were still blocked when
    // the search was answered.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
  rx_.reset();  // the queue closes and every run ends
  for (std::future<Result<Json>>& run : runs) {
    // Only the end of each run is checked, not its answer. The limit turns a run that never wakes
    // into a failure instead of a hang.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

// Unlike run_ai_tagging, this command does not wait for room, so a full queue is an error to the
// caller. The job it sends is no tagging job and has no tag filter.
TEST_F(AiCommands, process_file_sends_without_waiting_and_says_why_a_job_was_refused) {
  const int64_t photo = library_.add_file(folder_, "a.jpg");
  state_->queue_generation->store(2);
  EXPECT_EQ(answer("process_file", {{"fileId", photo}}), "null");
  const std::vector<AiJob> jobs = queued_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].tagging);
  EXPECT_FALSE(jobs[0].tags.has_value());
  EXPECT_EQ(jobs[0].generation, 2u);
  EXPECT_EQ(answer("process_file", {{"fileId", photo + 100}}), "error: file not found");

  // The earlier jobs were drained above, so exactly the full capacity fits.
  for (std::size_t i = 0; i < kAiChannelCapacity; ++i) {
    AiJob filler{"x", std::nullopt, photo, 0, false};
    ASSERT_EQ(state_->ai_tx.try_send(filler), SendOutcome::kSent);
  }
  EXPECT_EQ(answer("process_file", {{"fileId", photo}}), "error: no available capacity");
  // The queue was full a moment ago; once closed, that is the reason given, since waiting for room
  // would no longer help.
  rx_.reset();
  EXPECT_EQ(answer("process_file", {{"fileId", photo}}), "error: channel closed");
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(AiCommands, get_ai_status_renders_each_state) {
  const std::pair<ModelStatus, std::string> cases[] = {
      {ModelStatus::unknown(), "\"unknown\""},
      {ModelStatus::locked("cpu"), "\"locked:cpu\""},
      {ModelStatus::degraded("model error: x"), "\"degraded: model error: x\""},
  };
  for (const auto& [status, expected] : cases) {
    // The status is set directly, so no engine is needed. The expected texts contain quotes
    // because the answer is a JSON string.
    state_->model_status->set(status);
    EXPECT_EQ(answer("get_ai_status", Json::object()), expected);
  }
}

TEST_F(AiCommands, set_ai_provider_stores_an_exact_choice_and_starts_a_load) {
  int loads_started = 0;
  // A loader with its outside parts replaced: start_task counts the request and drops the task, so
  // `build` is not reached and no thread or model is involved.
  state_->engine_loader = std::make_shared<EngineLoader>(EngineLoaderInputs{
      .model_dir = files_,
      .db = state_->db,
      .engine = state_->engine,
      .model_status = state_->model_status,
      .build = [](const std::filesystem::path&, std::string_view) -> Result<LoadedEngine> {
        return make_error("unused");
      },
      .on_engine_stored = {},
      .start_task =
          [&](std::function<void()>) {
            ++loads_started;
            return Result<void>();
          },
  });
  // Right word, wrong case. The refusal comes before anything else: no log line and no load.
  EXPECT_EQ(answer("set_ai_provider", {{"provider", "GPU"}}),
            "error: invalid provider (auto|gpu|cpu|coreml)");
  EXPECT_THAT(logged(), IsEmpty());
  EXPECT_EQ(loads_started, 0);
  EXPECT_EQ(answer("set_ai_provider", {{"provider", "coreml"}}), "null");
  EXPECT_THAT(logged(), ElementsAre("INFO vorn: set_ai_provider coreml"));
  // The choice has to be in the settings table as well, not just handed to the loader that was
  // started.
  EXPECT_EQ(library_.value("SELECT value FROM settings WHERE key = 'ai_provider'"), "coreml");
  EXPECT_EQ(loads_started, 1);
}

}  // namespace
}  // namespace vorn
