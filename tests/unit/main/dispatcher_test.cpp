/*
 * Sends named commands with JSON bodies through dispatch_command and checks the text of each
 * answer, and in several tests also the thread and the moment it comes. An unknown name is
 * answered on the caller's thread before dispatch returns; sync commands queue on one command
 * thread, async ones run as runtime tasks, and the rest run on the blocking lane of their kind of
 * work. To tell these paths apart, the tests keep a thread busy with a waiting job, dispatch
 * behind it, check that no answer has come, and then release it. Answers come through a callback,
 * so tests that cross threads carry them back by promise or under a mutex.
 */
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_fixture.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

using Dispatcher = test::DispatchTest;
using test::shown;

TEST_F(Dispatcher, names_match_whole_and_byte_for_byte) {
  struct NameCase {
    std::string name;
    std::string expected;
  };
  // The explicit length 11 keeps the NUL after the ten letters of "get_photos", which a plain C
  // string would drop. The answer shows it escaped, replaces the invalid byte 0xFF with U+FFFD,
  // and cuts the name of 100000 letters to its first 64 plus its size, so a huge name cannot make
  // a huge error.
  const std::vector<NameCase> cases = {
      {"Get_photos", "error: command `Get_photos` not found"},
      {"get_photos ", "error: command `get_photos ` not found"},
      {" get_photos", "error: command ` get_photos` not found"},
      {"get_photo", "error: command `get_photo` not found"},
      {"get_photoss", "error: command `get_photoss` not found"},
      {"", "error: command `` not found"},
      {std::string("get_photos\0", 11), "error: command `get_photos\\u0000` not found"},
      {"get_\xff", "error: command `get_\xEF\xBF\xBD` not found"},
      {std::string(100000, 'a'),
       "error: command `" + std::string(64, 'a') + "... (100000 bytes)` not found"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    std::thread::id answered_on;
    std::string text;
    // The callback writes to locals of this loop pass by reference, which holds only because an
    // unknown name is answered before dispatch_command returns. The thread check below pins that.
    dispatch_command(context(), c.name, "{}", [&](Result<Json> result) {
      answered_on = std::this_thread::get_id();
      text = shown(result);
    });
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(answered_on, std::this_thread::get_id());  // at once, nothing queued
  }
}

TEST_F(Dispatcher, knows_all_43_commands_each_with_its_body) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 43u);
  // Each comparison adds 0 or 1, so the three sums split the table by kind: 32 + 3 + 8 = 43. A new
  // command changes the table size and one of these sums.
  int sync = 0, async = 0, async_job = 0;
  for (const CommandSpec& spec : table) {
    sync += spec.kind == CommandKind::kSync;
    async += spec.kind == CommandKind::kAsync;
    async_job += job_kind(spec.kind).has_value();
    // Comparing addresses, not names, also catches two rows with the same name: the lookup gives
    // one row per name, so the other row would fail here.
    EXPECT_EQ(find_command(spec.name), &spec);
    // A row left without its body would only fail when the page first calls it.
    EXPECT_TRUE(std::visit([](const auto& body) { return static_cast<bool>(body); }, spec.body))
        << spec.name;
  }
  EXPECT_EQ(sync, 32);
  EXPECT_EQ(async, 3);
  EXPECT_EQ(async_job, 8);
}

TEST_F(Dispatcher, commands_needing_the_state_are_refused_before_setup_and_others_run) {
  const std::string missing =
      "` needs the state `state`, which is not available before setup "
      "has finished";
  // The state is the first parameter, so it is named before any bad argument.
  EXPECT_EQ(shown(call("get_photos", "{\"folderId\": \"x\"}", false)),
            "error: command `get_photos" + missing);
  // The empty body lacks the arguments too, yet the answer names the state, so the state is
  // checked before the arguments are read.
  EXPECT_EQ(shown(call("set_setting", "{}", false)), "error: command `set_setting" + missing);
  EXPECT_EQ(shown(call("find_duplicates", "{}", false)),
            "error: command `find_duplicates" + missing);
  // get_logs and report_renderer take no state, so they run before setup. The negative limit
  // further down shows that their arguments are still checked then.
  EXPECT_EQ(shown(call("get_logs", "{\"limit\": 0}", false)), "[]");
  EXPECT_EQ(shown(call("report_renderer", "{\"renderer\": \"test\"}", false)), "null");
  EXPECT_EQ(shown(call("get_logs", "{\"limit\": -1}", false)),
            "error: invalid argument `limit` of command `get_logs`: expected a non-negative "
            "integer, found a negative integer");
}

TEST_F(Dispatcher, bad_bodies_and_arguments_get_their_texts) {
  const int64_t folder = library_.add_folder("/p");
  library_.add_file(folder, "a.jpg");
  const std::string all_photos = answer("get_photos");
  // Several rows below expect exactly this listing. Unless it holds a photo, they could not tell a
  // full listing from an empty one.
  ASSERT_NE(all_photos.find("a.jpg"), std::string::npos) << all_photos;

  struct BodyCase {
    std::string name;
    std::string body;
    std::string expected;
  };
  // In the first row the cut-off body is 11 bytes long, so the error lies at byte 12, one past its
  // end. With brackets, 48 levels still parse and count as no arguments, giving the full listing,
  // while the 49th opening bracket is refused at byte 49.
  const std::vector<BodyCase> cases = {
      {"get_photos", "{\"folderId\"",
       "error: invalid arguments of command `get_photos`: the "
       "body is not valid JSON (error at byte 12)"},
      {"get_photos", "{\"folderId\": \"3\"}",
       "error: invalid argument `folderId` of command "
       "`get_photos`: expected an integer, found a string"},
      {"get_photos", "{\"folderId\": 3.0}",
       "error: invalid argument `folderId` of command `get_photos`: expected an integer, found a "
       "number with a fraction, an exponent or beyond 64 bits"},
      // Arguments that are no object read as if every key were absent.
      {"get_photos", "[" + std::to_string(folder) + "]", all_photos},
      // Nesting beyond the outside-JSON limit is refused before the parser recurses.
      {"get_photos", std::string(100000, '[') + std::string(100000, ']'),
       "error: invalid arguments of command `get_photos`: the body is nested deeper than 48 "
       "levels (at byte 49)"},
      {"get_photos", std::string(48, '[') + std::string(48, ']'), all_photos},
      {"set_rating", "[1, 2]",
       "error: invalid argument `fileId` of command `set_rating`: the key is missing"},
      {"get_setting", "{\"key\": 5}",
       "error: invalid argument `key` of command `get_setting`: "
       "expected a string, found an integer"},
      {"get_setting", "{\"key\": \"k\", \"extra\": [1]}", "null"},
      {"set_debug_mode", "{\"enabled\": 1}",
       "error: invalid argument `enabled` of command "
       "`set_debug_mode`: expected true or false, found an "
       "integer"},
      {"set_setting", "{\"key\": \"k\", \"value\": " + std::string(1 << 20, '7') + "}",
       "error: invalid arguments of command `set_setting`: the body is not valid JSON (a number "
       "too large to read)"},
      {"set_setting", "{\"key\": \"k\", \"value\": 5}",
       "error: invalid argument `value` of command `set_setting`: expected a string, found an "
       "integer"},
      {"get_file_tags", "{\"fileId\": 1}", "[]"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body.substr(0, 40));
    EXPECT_EQ(answer(c.name, c.body), c.expected);
  }
  // Both set_setting rows above use the key `k`; a refused call must leave nothing stored.
  EXPECT_EQ(library_.value("SELECT COUNT(*) FROM settings WHERE key = 'k'"), "0");
}

TEST_F(Dispatcher, sync_commands_answer_in_arrival_order_on_the_one_command_thread) {
  std::latch release(1);
  std::thread::id command_thread;
  // Holds the command thread until the latch opens, so the calls below pile up behind it and their
  // order can be seen. It also records that thread's id for the comparison at the end.
  runtime_.run_command([&] {
    command_thread = std::this_thread::get_id();
    release.wait();
  });

  constexpr int kCalls = 60;
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> answers;
  std::vector<std::thread::id> threads;
  std::promise<void> all_answered;
  for (int i = 0; i < kCalls; ++i) {
    // Even calls store their own number and odd calls read it back, so call 7 must answer "6". A
    // read that overtook its write, or fell behind the next one, would show another number.
    const bool write = i % 2 == 0;
    const std::string body = write ? R"({"key": "order", "value": ")" + std::to_string(i) + "\"}"
                                   : R"({"key": "order"})";
    dispatch_command(context(), write ? "set_setting" : "get_setting", body,
                     [&, i](Result<Json> result) {
                       bool last = false;
                       {
                         // One lock covers both vectors, so the same index in each belongs to the
                         // same answer. It ends with this block, before the promise is set,
                         // because the mutex is a local that may be gone once the test wakes.
                         std::lock_guard lock(mutex);
                         answers.emplace_back(i, shown(result));
                         threads.push_back(std::this_thread::get_id());
                         last = answers.size() == kCalls;
                       }
                       // The test's locals may go as soon as this is set: nothing after it.
                       if (last) all_answered.set_value();
                     });
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty());  // queued behind the running command, the caller went on
  }
  release.count_down();
  ASSERT_EQ(all_answered.get_future().wait_for(10s), std::future_status::ready);

  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(answers[i].first, i);
    EXPECT_EQ(threads[i], command_thread);
    if (i % 2 == 1) {
      EXPECT_EQ(answers[i].second, "\"" + std::to_string(i - 1) + "\"");
    }
  }
}

TEST_F(Dispatcher, async_commands_with_bad_arguments_are_answered_from_their_tasks) {
  std::latch release(1);
  std::thread::id task_thread;
  // A runtime with a single task thread: while the job below holds it no other task can run, and
  // each later task must run on that same thread.
  Runtime runtime(1, 1);
  runtime.spawn([&] {
    task_thread = std::this_thread::get_id();
    release.wait();
  });
  const CommandContext context{state_, nullptr, &runtime};
  std::promise<std::pair<std::thread::id, std::string>> search, duplicates;
  // The returned callback keeps a reference to the promise, so the promise has to outlive the
  // answer. It stores the answering thread next to the text.
  auto record = [](std::promise<std::pair<std::thread::id, std::string>>& promise) {
    return [&promise](Result<Json> result) {
      promise.set_value({std::this_thread::get_id(), shown(result)});
    };
  };
  dispatch_command(context, "search", R"({"query": 5, "mode": "tag"})", record(search));
  dispatch_command(context, "find_duplicates", R"({"scope": [3]})", record(duplicates));
  auto search_answer = search.get_future();
  // Both bodies are wrong, so a dispatcher that checked arguments on the calling thread would have
  // answered by now.
  auto duplicates_answer = duplicates.get_future();
  // Both dispatches returned while the runtime's only thread was still busy.
  EXPECT_EQ(search_answer.wait_for(0s), std::future_status::timeout);
  release.count_down();

  ASSERT_EQ(search_answer.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(duplicates_answer.wait_for(10s), std::future_status::ready);
  const auto [search_thread, search_text] = search_answer.get();
  const auto [duplicates_thread, duplicates_text] = duplicates_answer.get();
  EXPECT_EQ(search_thread, task_thread);
  EXPECT_EQ(duplicates_thread, task_thread);
  EXPECT_EQ(search_text,
            "error: invalid argument `query` of command `search`: expected a string, found an "
            "integer");
  EXPECT_EQ(duplicates_text,
            "error: invalid argument `scope` of command `find_duplicates`: expected a "
            "[folder_id, path] array of 2 elements, found 1");
}

TEST_F(Dispatcher, async_job_bodies_run_and_answer_on_the_lane_of_their_work) {
  Runtime runtime(1, 1);
  // The one thread of a lane, which stays while the lane is no wider than it.
  auto lane_thread = [&runtime](JobKind kind) {
    std::promise<std::thread::id> thread;
    runtime.spawn_blocking(kind, [&] { thread.set_value(std::this_thread::get_id()); });
    return thread.get_future().get();
  };
  const CommandContext context{state_, nullptr, &runtime};

  struct JobCase {
    std::string name;
    std::string body;
    std::string expected;
    JobKind lane;
  };
  // The unknown search mode is a well-formed string, so it passes the argument check and is
  // refused by the job body; its error must therefore come from the AI lane's thread.
  const std::vector<JobCase> cases = {
      {"search", R"({"query": "x", "mode": "tag"})", "[]", JobKind::kAi},
      {"search", R"({"query": "x", "mode": "other"})", "error: unknown search mode: other",
       JobKind::kAi},
      {"find_duplicates", "{}", "[]", JobKind::kThumbnails},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    ASSERT_EQ(job_kind(find_command(c.name)->kind), c.lane);
    const std::thread::id pool = lane_thread(c.lane);
    // The callback shares ownership of the promise, so it stays alive until set_value has
    // returned, even if this loop pass ends first.
    auto answered = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
    auto answer = answered->get_future();
    dispatch_command(context, c.name, c.body, [answered](Result<Json> result) {
      answered->set_value({std::this_thread::get_id(), shown(result)});
    });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto [thread, text] = answer.get();
    EXPECT_EQ(thread, pool);
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(Dispatcher, answers_what_needs_the_engine_at_once_while_none_is_loaded) {
  // The AI lane's one thread is busy (another search, a custom tag) until released.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The job waits on its own copy of the shared future. If an assertion ends the test early,
  // destroying the promise makes that future ready too, so the job does not wait forever.
  runtime_.spawn_blocking(JobKind::kAi, [released] { released.wait(); });
  struct Case {
    const char* name;
    const char* body;
    std::string expected;
    bool at_once;  // else only once the lane is free again
  };
  // With no engine loaded, only requests that would need it are answered early. A blank name or a
  // threshold of 0.9, above the limit of 0.5, has its own error, and a tag search needs no engine,
  // so these three stay queued.
  const std::vector<Case> cases = {
      {"add_custom_tag", R"({"name": " sea ", "threshold": 0.1})", "error: AI engine not ready",
       true},
      {"search", R"({"query": "sea", "mode": "semantic"})",
       "error: AI engine not ready (models not locked)", true},
      // What the engine's absence does not decide still waits for the lane.
      {"add_custom_tag", R"({"name": " ", "threshold": 0.1})", "error: tag name is empty", false},
      {"add_custom_tag", R"({"name": "sea", "threshold": 0.9})",
       "error: threshold must be in [0.01, 0.5]", false},
      {"search", R"({"query": "sea", "mode": "tag"})", "[]", false},
  };
  std::vector<std::future<std::string>> answers;
  for (const Case& c : cases) {
    auto promise = std::make_shared<std::promise<std::string>>();
    answers.push_back(promise->get_future());
    dispatch_command(context(), c.name, c.body,
                     [promise](Result<Json> result) { promise->set_value(shown(result)); });
  }
  // A future can be read only once, so this pass takes just the early answers and the last loop
  // takes the others. The lane is still blocked here, so an answer that had to pass through it
  // would time out.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(std::string(cases[n].name) + " " + cases[n].body);
    if (!cases[n].at_once) continue;
    ASSERT_EQ(answers[n].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answers[n].get(), cases[n].expected);
  }
  // Checked before the release: once the lane is free, a queued answer could no longer be told
  // from an early one.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    if (!cases[n].at_once) {
      EXPECT_NE(answers[n].wait_for(0s), std::future_status::ready) << n;
    }
  }
  release.set_value();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(std::string(cases[n].name) + " " + cases[n].body);
    if (cases[n].at_once) continue;
    ASSERT_EQ(answers[n].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answers[n].get(), cases[n].expected);
  }
}

}  // namespace
}  // namespace vorn
