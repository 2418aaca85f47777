/*
 * Drives background engine loading without real threads or waiting: the build function, the thread
 * starter and the watchdog's pause are all passed in by the tests. A request queues a task, the
 * test runs it, and the build's outcome ends up in the engine slot, the status cell and the log.
 * Requests made during a load are merged into at most one more load. The watchdog tests use a slot
 * alone and count how often it pauses and asks for a load.
 */
#include "ai/engine_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "log_capture.h"
#include "test_library.h"

namespace vorn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class EngineLoaderTest : public ::testing::Test {
 protected:
  // A loader whose builds answer `outcome` and record the provider asked for, and whose
  // threads are started by the test (run_started_tasks).
  std::shared_ptr<EngineLoader> loader(std::function<Result<LoadedEngine>()> outcome) {
    // The loader gets slot_ as it is at this call, so a test that replaces slot_ must do so first.
    // The database pointer is built from an empty owner and therefore owns nothing; library_ must
    // outlive the loader's use of it.
    return std::make_shared<EngineLoader>(EngineLoaderInputs{
        .model_dir = "/models",
        .db = std::shared_ptr<Database>(std::shared_ptr<Database>(), &library_.db()),
        .engine = slot_,
        .model_status = status_,
        .build =
            [this, outcome](const std::filesystem::path& dir, std::string_view provider) {
              EXPECT_EQ(dir, "/models");
              providers_.emplace_back(provider);
              return outcome();
            },
        .on_engine_stored = [this] { ++stored_; },
        .start_task =
            [this](std::function<void()> task) {
              // Reports success although nothing has run yet, which lets a test look at the state
              // between request and load.
              started_.push_back(std::move(task));
              return Result<void>();
            },
    });
  }
  void run_started_tasks() {
    // A running task may queue another, which can move the vector's storage, so each task is taken
    // out before it is called. The loop also runs such follow-up tasks.
    while (!started_.empty()) {
      auto task = std::move(started_.front());
      started_.erase(started_.begin());
      task();
    }
  }
  static Result<LoadedEngine> engine_with(std::string backend) {
    return LoadedEngine{test::fake_engine(), std::move(backend)};
  }
  std::string status() { return model_status_text(status_->get()); }

  test::TempLibrary library_;
  std::shared_ptr<EngineSlot> slot_ = std::make_shared<EngineSlot>();
  std::shared_ptr<ModelStatusCell> status_ = std::make_shared<ModelStatusCell>();
  std::vector<std::string> providers_;
  std::vector<std::function<void()>> started_;
  int stored_ = 0;
};

TEST_F(EngineLoaderTest, each_outcome_of_a_load_in_status_slot_and_log) {
  struct Case {
    const char* name;
    std::function<Result<LoadedEngine>()> outcome;
    std::string status;
    std::string logged;
    bool replaced;
  };
  // The last case throws an int, which a handler for std::exception does not catch; it must still
  // end as a degraded status, with "unknown panic" in place of a text.
  const Case cases[] = {
      {"success", [] { return engine_with("cuda"); }, "locked:cuda",
       "INFO] vorn: AI engine loaded (backend=cuda)", true},
      {"engine error", [] { return Result<LoadedEngine>(make_error("AI error: vision: bad")); },
       "degraded: AI error: vision: bad", "ERROR] vorn: AI engine load failed: AI error: vision: bad",
       false},
      {"exception with a text",
       []() -> Result<LoadedEngine> { throw std::runtime_error("dlopen failed"); },
       "degraded: engine load panicked: dlopen failed — check that the ONNX Runtime library "
       "(libonnxruntime.so) sits next to the executable",
       "ERROR] vorn: engine load panicked: dlopen failed — ", false},
      {"exception without a text", []() -> Result<LoadedEngine> { throw 42; },
       "degraded: engine load panicked: unknown panic — check", "engine load panicked: unknown panic",
       false},
  };
  for (const Case& c : cases) {
    slot_ = std::make_shared<EngineSlot>();
    // Seeds the slot with an engine labelled "earlier", so that provider() shows afterwards
    // whether the load replaced it. After a success it reads "auto", the setting asked for, while
    // the backend "cuda" shows in the status and the log.
    test::load_fake_engine(*slot_, "earlier");
    stored_ = 0;
    test::LogCapture log;
    loader(c.outcome)->load_once();
    EXPECT_THAT(status(), HasSubstr(c.status)) << c.name;
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(c.logged))) << c.name;
    // A failed load leaves the earlier engine in use.
    EXPECT_EQ(slot_->lock().provider(), c.replaced ? "auto" : "earlier") << c.name;
    // The callback belongs to storing an engine, so a failed load must not fire it.
    EXPECT_EQ(stored_, c.replaced ? 1 : 0) << c.name;
  }
}

TEST_F(EngineLoaderTest, asks_for_the_stored_provider_or_auto) {
  auto l = loader([] { return engine_with("cpu"); });
  l->load_once();
  // The setting changes between two loads of the same loader, so it must be read afresh at each
  // load. The slot then reports the setting, "coreml", though the build answered with backend
  // "cpu".
  ASSERT_TRUE(library_.db().set_setting("ai_provider", "coreml").ok());
  l->load_once();
  EXPECT_THAT(providers_, ElementsAre("auto", "coreml"));
  EXPECT_EQ(slot_->lock().provider(), "coreml");
}

TEST_F(EngineLoaderTest, requests_during_a_load_wait_for_it_and_load_again_only_when_needed) {
  struct Case {
    const char* name;
    std::function<void()> during_first_load;
    bool first_succeeds;
    std::vector<std::string> providers;
  };
  // The waiting requests lead to a second build in two cases: the provider setting no longer
  // matches the one just loaded, or the first build failed and left the slot empty.
  const Case cases[] = {
      {"engine came with the same provider", [] {}, true, {"auto"}},
      {"provider changed meanwhile",
       [this] { ASSERT_TRUE(library_.db().set_setting("ai_provider", "gpu").ok()); }, true,
       {"auto", "gpu"}},
      {"no engine came", [] {}, false, {"auto", "auto"}},
  };
  for (const Case& c : cases) {
    // The second case leaves "gpu" in the settings; without this the third would begin with it and
    // not with "auto".
    library_.exec("DELETE FROM settings WHERE key = 'ai_provider'");
    slot_ = std::make_shared<EngineSlot>();
    providers_.clear();
    // Declared before it is assigned because the build function calls request() on the loader that
    // owns it. The reference is used only when a task runs, after the assignment.
    std::shared_ptr<EngineLoader> l;
    int builds = 0;
    l = loader([&]() -> Result<LoadedEngine> {
      if (++builds == 1) {
        // Three more requests while the first load runs: one more load at most.
        l->request();
        l->request();
        // The setting changes between the second and third request, while the first build is still
        // under way with the old provider.
        c.during_first_load();
        l->request();
        if (!c.first_succeeds) return make_error("AI error: missing");
      }
      return engine_with("cpu");
    });
    l->request();
    // Just one task has been started, and it has not run yet.
    EXPECT_THAT(started_, SizeIs(1)) << c.name;
    run_started_tasks();
    EXPECT_EQ(providers_, c.providers) << c.name;
    EXPECT_TRUE(slot_->has_engine()) << c.name;
    // Idle again: the next request starts a load of its own.
    l->request();
    EXPECT_THAT(started_, SizeIs(1)) << c.name;
    // Drops the task unrun; left in the queue, it would make the next case count two.
    started_.clear();
  }
}

// What one watchdog run did: its pauses and its load requests. The engine appears in the
// slot with request number `engine_at_request` (never when 0).
struct WatchdogRun {
  std::vector<std::chrono::milliseconds> sleeps;
  int requests = 0;
};
// Pauses are recorded instead of slept. The count goes up before it is compared, so the first
// request is number 1 and an argument of 0 never matches.
WatchdogRun watch(EngineSlot& slot, int engine_at_request) {
  WatchdogRun run;
  engine_watchdog(
      slot,
      [&] {
        if (++run.requests == engine_at_request) test::load_fake_engine(slot);
      },
      [&](std::chrono::milliseconds pause) { run.sleeps.push_back(pause); });
  return run;
}

TEST(EngineWatchdog, without_engine_tries_twenty_times_thirty_seconds_apart_then_gives_up) {
  EngineSlot slot;
  test::LogCapture log;
  const WatchdogRun run = watch(slot, 0);
  EXPECT_EQ(run.requests, 20);
  EXPECT_THAT(run.sleeps, SizeIs(20));
  EXPECT_EQ(run.sleeps.front(), std::chrono::seconds(30));
  const std::vector<std::string> lines = log.lines();
  // Twenty warnings, one for each retry, and the closing error make 21. Twenty pauses of 30
  // seconds are the 10 minutes named in that error.
  ASSERT_THAT(lines, SizeIs(21));
  EXPECT_THAT(log.matching("WARN] vorn: engine not loaded yet — retrying engine load"), SizeIs(20));
  EXPECT_THAT(lines.back(), HasSubstr("ERROR] vorn: engine watchdog gave up after 10 minutes — AI "
                                      "features offline (see settings model status / debug log)"));
}

TEST(EngineWatchdog, ends_silently_at_the_first_look_that_finds_an_engine) {
  {
    EngineSlot slot;
    test::load_fake_engine(slot);
    test::LogCapture log;
    const WatchdogRun run = watch(slot, 0);
    // The pause comes before the look, so even a slot that is already filled costs one pause.
    EXPECT_THAT(run.sleeps, SizeIs(1));
    EXPECT_EQ(run.requests, 0);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
  {
    EngineSlot slot;
    test::LogCapture log;
    const WatchdogRun run = watch(slot, 3);
    // Requests 1 to 3 follow pauses 1 to 3. The engine arrives with the third, and the look after
    // the fourth pause finds it.
    EXPECT_THAT(run.sleeps, SizeIs(4));
    EXPECT_EQ(run.requests, 3);
    EXPECT_THAT(log.matching("retrying"), SizeIs(3));
    EXPECT_THAT(log.matching("ERROR"), IsEmpty());
  }
}

}  // namespace
}  // namespace vorn
