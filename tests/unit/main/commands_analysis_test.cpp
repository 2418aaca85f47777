// The duplicate and reject-analysis commands through the dispatcher, on a real library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "event_recorder.h"
#include "fake_engine.h"
#include "image_fixtures.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Adds an event recorder to the command fixture, along with helpers that create real image files
// and read back the columns the analysis writes. Calls can be started without waiting, which the
// test of overlapping runs needs.
class AnalysisCommands : public test::CommandTest {
 protected:
  // Dispatches a call with the recorder as the application handle; the answer comes later.
  std::future<Result<Json>> start(std::string_view name, const Json& args) {
    // Shared because the callback may run after this function has returned, and because a promise
    // cannot be copied while a callback may have to be.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> answer = promise->get_future();
    // Must come before the dispatch: lines the command writes at once would otherwise stand ahead
    // of the marker and not count as belonging to this call.
    push_log_line(std::string(kMarker));
    dispatch_command({state_, events_, &runtime_}, name, args.dump(),
                     [promise](Result<Json> result) { promise->set_value(std::move(result)); });
    return answer;
  }
  static std::string settle(std::future<Result<Json>>& answer) {
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "<none>";
    return test::shown(answer.get());
  }
  std::string run(std::string_view name, const Json& args = Json::object()) {
    // Needs a name, since settle takes its future by non-const reference.
    auto answer = start(name, args);
    return settle(answer);
  }

  // A photo row for a real image made by `convert ARGS... FILE`.
  int64_t add_image(const fs::path& dir, const std::string& name, std::vector<std::string> args) {
    // The bytes are read back because add_photo_file takes the file's content, which also lets a
    // test store text under an image name.
    const fs::path file = test::convert_to(dir / name, std::move(args));
    return add_photo_file(dir, name, test::read_file(file));
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void embed(int64_t id, std::vector<float> embedding) {
    ASSERT_TRUE(library_.db().set_embedding(id, embedding));
    ASSERT_TRUE(library_.db().set_ai_processed(id, AiProgress::kDoneWithEmbedding));
  }
  std::string column(int64_t id, const std::string& name) {
    return library_.value("SELECT " + name + " FROM files WHERE id=" + std::to_string(id));
  }
  // Two digits, overexposed first: "10" is too bright, "01" too dark and "00" neither.
  std::string exposure(int64_t id) {
    return column(id, "overexposed") + column(id, "underexposed");
  }

  std::shared_ptr<test::EventRecorder> events_ = std::make_shared<test::EventRecorder>();
};

TEST_F(AnalysisCommands, reject_run_stores_exposure_and_eyes_flags_with_progress_events) {
  const fs::path dir = make_dir("photos");
  const int64_t white = add_image(dir, "white.png", {"-size", "30x20", "xc:white"});
  const int64_t black = add_image(dir, "black.jpg", {"-size", "30x20", "xc:black"});
  const int64_t grey = add_image(dir, "grey.png", {"-size", "30x20", "xc:gray50"});
  // Carries text instead of image data. It must end with both flags at 0 and be counted in the
  // total of 4, or it would come up again in every run.
  const int64_t heic = add_photo_file(dir, "photo.heic", "not decodable here");
  // The tiny text encoder embeds every text as [1..8] / |[1..8]|.
  embed(white, {1, 0, 0, 0, 0, 0, 0, 0});  // 0.07
  // All texts embed alike, so a photo's score is one element of that vector: the first is 1 /
  // sqrt(204), about 0.07, and the last 8 / sqrt(204), about 0.56. The flags expected below need
  // the limit for closed eyes to lie between them.
  embed(black, {0, 0, 0, 0, 0, 0, 0, 1});  // 0.56
  test::load_tiny_engine(*state_->engine, files_ / "models");

  EXPECT_EQ(run("compute_reject_metrics"), "null");

  EXPECT_EQ(exposure(white), "10");
  EXPECT_EQ(exposure(black), "01");
  EXPECT_EQ(exposure(grey), "00");
  EXPECT_EQ(exposure(heic), "00");
  EXPECT_EQ(column(white, "eyes_closed"), "0");
  EXPECT_EQ(column(black, "eyes_closed"), "1");
  EXPECT_EQ(column(grey, "eyes_closed"), "NULL");  // no embedding yet
  // The whole list is compared, so the four files give one progress event and the completion comes
  // last.
  EXPECT_EQ(events_->events(),
            (std::vector<std::string>{R"(reject-analysis-progress {"done":4,"total":4})",
                                      "reject-analysis-complete {}"}));
  EXPECT_THAT(logged(), Contains("INFO vorn: compute_reject_metrics"));
  EXPECT_THAT(logged(),
              Contains("INFO vorn: reject metrics: eyes-closed checked 2 files (1 closed)"));
  // A flag left up would make later calls return at once without doing any work.
  EXPECT_FALSE(state_->reject_running->load());

  // Every result is stored, so the next run has nothing to do but complete.
  EXPECT_EQ(run("compute_reject_metrics"), "null");
  // Two events from the first run plus one completion; no progress event is sent when no file is
  // left to examine.
  EXPECT_EQ(events_->events().size(), 3u);
  EXPECT_EQ(events_->events().back(), "reject-analysis-complete {}");
}

TEST_F(AnalysisCommands, reject_run_without_an_engine_leaves_eyes_flags_empty) {
  const int64_t id = add_image(make_dir("photos"), "white.png", {"-size", "4x4", "xc:white"});
  // The photo has an embedding, so the missing engine is the only reason for the NULL checked
  // below.
  embed(id, {1.0f});

  EXPECT_EQ(run("compute_reject_metrics"), "null");

  EXPECT_EQ(column(id, "eyes_closed"), "NULL");
  // The exposure pass needs no engine and must still store its result.
  EXPECT_EQ(exposure(id), "10");
  EXPECT_THAT(logged(), Not(Contains(HasSubstr("eyes-closed"))));
}

TEST_F(AnalysisCommands, call_during_a_run_answers_null_at_once_and_the_run_goes_on) {
  add_image(make_dir("photos"), "white.png", {"-size", "4x4", "xc:white"});
  // Declared outside the block because it is settled only after the engine lock has been released.
  std::future<Result<Json>> first;
  {
    // Holding the engine lock keeps the first run waiting at its eyes pass.
    EngineSlot::Guard held = state_->engine->lock();
    first = start("compute_reject_metrics", Json::object());
    // The run has begun once it logged its name (it raises the flag just before).
    while (logged().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(state_->reject_running->load());

    // The first run cannot finish while the lock is held, so this null can only come from the
    // early return for a run in progress.
    EXPECT_EQ(run("compute_reject_metrics"), "null");
    // The repeated call leaves no log line of its own.
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_TRUE(state_->reject_running->load());
    // No events yet, not even progress: the first run is still held at its eyes pass, and the
    // event for its exposure work comes later.
    EXPECT_THAT(events_->events(), IsEmpty());
  }

  // Has to follow the block. Waiting inside it would keep the lock that the run needs, and settle
  // would give up after 20 seconds.
  EXPECT_EQ(settle(first), "null");
  EXPECT_FALSE(state_->reject_running->load());
  EXPECT_EQ(events_->events(),
            (std::vector<std::string>{R"(reject-analysis-progress {"done":1,"total":1})",
                                      "reject-analysis-complete {}"}));
  // The flag is down before the answer: the next call is a new run.
  EXPECT_EQ(run("compute_reject_metrics"), "null");
  // Two events of the first run and one completion of this one. An early return would have left
  // the count at 2.
  EXPECT_EQ(events_->events().size(), 3u);
}

TEST_F(AnalysisCommands, failed_reject_run_answers_its_error_and_frees_the_next_run) {
  add_image(make_dir("photos"), "white.png", {"-size", "4x4", "xc:white"});
  // Done after the photo is stored, so the setup succeeds and the run itself meets the error.
  library_.exec("DROP TABLE files");

  EXPECT_THAT(run("compute_reject_metrics"), HasSubstr("error: no such table: files"));
  EXPECT_FALSE(state_->reject_running->load());
  // A failed run sends no completion event; the error answer is the only sign of its end.
  EXPECT_THAT(events_->events(), IsEmpty());
  // Getting the error again, and not null, proves that the second call really ran and was not
  // turned away by the flag.
  EXPECT_THAT(run("compute_reject_metrics"), HasSubstr("error: no such table: files"));
}

TEST_F(AnalysisCommands, find_duplicates_answers_record_groups_for_every_scope_form) {
  const fs::path dir = make_dir("lib");
  const fs::path sub = make_dir("lib/sub");
  // Made once outside the library, then stored three times, so the copies are identical byte for
  // byte.
  const fs::path picture =
      test::convert_to(files_ / "a.png", {"-size", "9x9", "gradient:red-blue", "-depth", "8"});
  const std::string bytes = test::read_file(picture);
  const int64_t first = add_photo_file(dir, "a.png", bytes);
  const int64_t second = add_photo_file(dir, "b.png", bytes);
  const int64_t third = add_photo_file(sub, "c.png", bytes);
  const int64_t root = *library_.db().insert_folder(dir.string());
  state_->data_dir = files_ / "data";

  using Groups = std::vector<std::vector<int64_t>>;
  // Reduces an answer to the ids in each group, so the checks below compare plain lists, and
  // verifies on the way that every entry is a photo record with a path and a time.
  auto ids = [&](const Json& args) {
    Result<Json> groups = call("find_duplicates", args);
    EXPECT_TRUE(groups.ok()) << test::shown(groups);
    Groups found;
    // The lambda returns a value, which rules out ASSERT, so it leaves by hand before the answer
    // is dereferenced.
    if (!groups.ok()) return found;
    for (const Json& group : *groups) {
      found.emplace_back();
      for (const Json& photo : group) {
        EXPECT_TRUE(photo.contains("path") && photo.contains("mtime")) << photo;
        found.back().push_back(photo.at("id").get<int64_t>());
      }
    }
    return found;
  };
  // Without a scope the copies in both folders form one group; a null scope must give the same.
  EXPECT_EQ(ids(Json::object()), (Groups{{first, second, third}}));
  EXPECT_EQ(ids({{"scope", nullptr}}), (Groups{{first, second, third}}));
  // add_photo_file registered the subfolder as a root folder of its own.
  EXPECT_EQ(ids({{"scope", {{"folder_id", root}, {"path", dir.string()}}}}),
            (Groups{{first, second}}));
  // The array form must select the same files as the object form above, leaving out the copy in
  // the subfolder.
  EXPECT_EQ(ids({{"scope", Json::array({root, dir.string()})}}), (Groups{{first, second}}));
  // A known folder id with a path that holds no photos is not an error: the answer is an empty
  // list.
  EXPECT_EQ(answer("find_duplicates", {{"scope", {{"folder_id", root}, {"path", "/nowhere"}}}}),
            "[]");

  // Comes last because no call can succeed after it. It shows that a database error is passed on
  // and not answered as "no duplicates".
  library_.exec("DROP TABLE files");
  EXPECT_THAT(answer("find_duplicates", Json::object()), HasSubstr("error: no such table"));
}

}  // namespace
}  // namespace vorn
