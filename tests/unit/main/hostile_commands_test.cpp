// Every command, through the dispatcher, given hostile arguments of under 1 MB: wrong types,
// nesting just under and over the limit, huge strings and lists, NUL bytes, paths outside the
// library, through a folder swapped for a link, or at a FIFO, huge and negative numbers. Each
// call must answer (a clear error or a sound value) and stay within a bound of processor time
// and peak memory that the process measures itself (process_cost.h), the processor time as a
// multiple of a reference workload measured in the same run (reference_cost.h).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "bounded_run.h"
#include "command_fixture.h"
#include "process_cost.h"
#include "scoped_env.h"
#include "swapped_folder.h"
#include "utils/detached_thread.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// About 1 MB: the largest hostile string, and the budget of the longest lists.
constexpr std::size_t kHugeBytes = std::size_t{1} << 20;
// The outside JSON's nesting limit.
constexpr int kDepthLimit = 48;

// `value` inside arrays nested `depth` levels deep.
Json nested(int depth, Json value = 1) {
  for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

// One hostile value of an argument, with what it is for the trace.
struct Hostile {
  std::string label;
  Json value;
};

class HostileCommands : public test::CommandTest,
                        public ::testing::WithParamInterface<std::string_view> {
 protected:
  HostileCommands() : folders_(files_ / "library") {
    state_->data_dir = files_ / "data";
    photo_ = add_photo_file(folders_.library, "a.png", "photo");
    folder_ = library_.db().insert_folder(folders_.library.string()).value();
    fifo_ = add_row(folders_.library / "pipe.jpg");
    ::mkfifo((folders_.library / "pipe.jpg").c_str(), 0600);
    test::write_file(folders_.inside("b.png"), "photo");
    test::write_file(folders_.stand_in("b.png"), "outside");
    swapped_ = add_row(folders_.inside("b.png"));
    folders_.swap();
    fs::create_directories(files_ / "dest");
  }

  int64_t add_row(const fs::path& file) {
    return library_.db()
        .upsert_file(folder_, normalize_path(file), file.string(), file.filename().string(), 1, 100)
        .value();
  }

  // A value of the argument that the command takes as it is meant, so that the other
  // argument's hostile value is what the call meets.
  Json plain(std::string_view command, const ArgSpec& arg) const {
    const std::string_view key = arg.key;
    if (command == "delete_files" || command == "remove_folder") {
      return key == "fileIds" ? Json::array({999999}) : Json(999999);  // keep the fixture
    }
    if (key == "fileIds") return Json::array({photo_, fifo_, swapped_});
    if (key == "destDir") return (files_ / "dest").string();
    if (key == "path") return (folders_.library / "a.png").string();
    if (key == "mode") return "filename";
    if (key == "provider") return "cpu";
    if (key == "enabled") return false;  // true would switch the log level for the rest
    if (key == "color") return "red";
    switch (arg.kind) {
      case ArgKind::kInteger:
        return key == "fileId" ? photo_ : 999999;
      case ArgKind::kNumber:
        return 0.5;
      case ArgKind::kBool:
        return false;
      case ArgKind::kText:
        return "a";
      case ArgKind::kIntegerList:
        return Json::array({photo_});
      case ArgKind::kTextList:
        return Json::array({"t"});
      case ArgKind::kOptionalInteger:
      case ArgKind::kOptionalUnsigned:
      case ArgKind::kOptionalIntegerList:
      case ArgKind::kOptionalDupScope:
        return nullptr;
    }
    return nullptr;
  }

  // The hostile values every argument gets, whatever its kind, and those of its own kind.
  std::vector<Hostile> hostile_values(ArgKind kind) const {
    const std::string library = folders_.library.string();
    std::vector<Hostile> values = {
        {"null", nullptr},
        {"object", Json::object({{"a", 1}})},
        {"nested under the limit", nested(kDepthLimit - 2)},
        {"nested over the limit", nested(kDepthLimit + 1)},
        {"huge string", std::string(kHugeBytes, 'a')},
    };
    const auto add = [&values](std::string label, Json value) {
      values.push_back({std::move(label), std::move(value)});
    };
    const auto add_numbers = [&add] {
      add("-1", -1);
      add("int64 min", std::numeric_limits<int64_t>::min());
      add("int64 max", std::numeric_limits<int64_t>::max());
      add("uint64 max", std::numeric_limits<uint64_t>::max());
      add("1e9", 1'000'000'000);
      add("1e308", 1e308);
      add("-1e308", -1e308);
      add("fraction", 0.5);
    };
    switch (kind) {
      case ArgKind::kInteger:
      case ArgKind::kOptionalInteger:
      case ArgKind::kOptionalUnsigned:
      case ArgKind::kNumber:
        add_numbers();
        add("number as text", "1");
        break;
      case ArgKind::kBool:
        add("0", 0);
        add("text", "true");
        break;
      case ArgKind::kText:
        add("empty", "");
        add("NUL in a path", library + "/a.png" + std::string(1, '\0') + ".txt");
        add("outside the library", (files_ / "dest").string());
        add("dot-dot out of the library", library + "/../library/sub/b.png");
        add("through a folder swapped for a link", folders_.inside("b.png").string());
        add("FIFO", (folders_.library / "pipe.jpg").string());
        add("the root", "/");
        add("huge path", library + "/" + std::string(kHugeBytes, 'x'));
        add("huge LIKE pattern", [] {
          std::string pattern;
          while (pattern.size() < kHugeBytes) pattern += "a%_";
          return pattern;
        }());
        add("many words", [] {
          std::string words;
          while (words.size() < kHugeBytes) words += "cat dog ";
          return words;
        }());
        add("huge NULs", std::string(kHugeBytes / 8, '\0'));
        break;
      case ArgKind::kIntegerList:
      case ArgKind::kOptionalIntegerList:
        add("empty list", Json::array());
        add("100000 unknown ids", [] {
          Json ids = Json::array();
          for (int64_t i = 0; i < 100000; ++i) ids.push_back(-i);
          return ids;
        }());
        add("one id repeated 100000 times", Json(std::vector<int64_t>(100000, photo_)));
        add("extreme ids", Json::array({std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max(), -1, 0}));
        add("a text among ids", Json::array({photo_, "1"}));
        break;
      case ArgKind::kTextList:
        add("empty list", Json::array());
        add("50000 names", Json(std::vector<std::string>(50000, "tag")));
        add("50000 distinct names", [] {
          Json names = Json::array();
          for (int i = 0; i < 50000; ++i) names.push_back("t" + std::to_string(i));
          return names;
        }());
        add("one huge name", Json::array({std::string(kHugeBytes, 'n')}));
        add("blank and NUL names", Json::array({"", "  ", std::string(3, '\0')}));
        add("a number among names", Json::array({"a", 1}));
        break;
      case ArgKind::kOptionalDupScope:
        add("scope of an unknown folder", Json::object({{"folder_id", 999999}, {"path", "/"}}));
        add("scope with a huge path",
            Json::array({folder_, library + "/" + std::string(kHugeBytes, 'p')}));
        add("scope of three elements", Json::array({folder_, library, 1}));
        add_numbers();
        break;
    }
    return values;
  }

  // Whole bodies that are no argument object at all, the same for every command.
  static std::vector<Hostile> hostile_bodies() {
    Json unknown_member = Json::object({{"unknown", std::string(kHugeBytes, 'u')}});
    return {
        {"no body", nullptr},
        {"an array body", Json::array({1, 2})},
        {"a string body", "text"},
        {"a number body", 1e308},
        {"a body nested just under the limit", Json::object({{"x", nested(kDepthLimit - 2)}})},
        {"a body nested over the limit", Json::object({{"x", nested(kDepthLimit)}})},
        {"a huge unknown member", std::move(unknown_member)},
    };
  }

  // Sends the call, waits for its one answer and checks it and what it cost.
  void expect_bounded(const CommandSpec& spec, const std::string& label, const Json& body) {
    SCOPED_TRACE(std::string(spec.name) + ": " + label);
    const std::string text = body.is_null() ? std::string() : body.dump();
    ASSERT_LT(text.size(), 2 * kHugeBytes);
    Result<Json> answer = make_error("<not sent>");
    const test::CallCost cost = test::measure([&] { answer = call_raw(spec.name, text); });
    ASSERT_TRUE(answer || answer.error() != "<no answer>") << "no answer";
    // An error is a clear text that never repeats the hostile value.
    if (!answer) {
      EXPECT_LT(answer.error().size(), 4096u) << answer.error().substr(0, 200);
    }
#if !defined(VORN_SANITIZE)
    // The sanitizers multiply the processor time of every call, and their quarantine keeps up
    // to 256 MiB of freed memory resident; their tree checks the rest.
    EXPECT_LE(cost.peak_mib, test::kMaxPeakMiB);
    EXPECT_LE(cost.cpu_seconds, test::max_cpu_seconds());
#endif
    worst_cpu_ = std::max(worst_cpu_, cost.cpu_seconds);
    worst_peak_ = std::max(worst_peak_, cost.peak_mib);
  }

  Result<Json> call_raw(std::string_view name, const std::string& body) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> answer = promise->get_future();
    dispatch_command({state_, app_, &runtime_}, name, body,
                     [promise](Result<Json> result) { promise->set_value(std::move(result)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return make_error("<no answer>");
    }
    return answer.get();
  }

  test::SwappedFolder folders_;
  int64_t photo_ = 0;
  int64_t folder_ = 0;
  int64_t fifo_ = 0;
  int64_t swapped_ = 0;
  double worst_cpu_ = 0;
  double worst_peak_ = 0;
  // The desktop commands meet no session bus and no file manager: nothing leaves the test.
  test::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus"};
  test::ScopedEnv no_opener_{"PATH", "/nonexistent"};
};

// One command per test, each on a library of its own: what a call costs depends on its
// arguments and the small fixture, not on what the hostile calls of other commands stored.
TEST_P(HostileCommands, answers_hostile_arguments_within_the_bound) {
  const CommandSpec& spec = *find_command(GetParam());
  Json plain_body = Json::object();
  for (const ArgSpec& arg : spec.args) plain_body[std::string(arg.key)] = plain(spec.name, arg);
  expect_bounded(spec, "plain arguments", plain_body);
  for (const Hostile& body : hostile_bodies()) expect_bounded(spec, body.label, body.value);
  for (const ArgSpec& arg : spec.args) {
    for (const Hostile& value : hostile_values(arg.kind)) {
      Json body = plain_body;
      body[std::string(arg.key)] = value.value;
      expect_bounded(spec, std::string(arg.key) + " " + value.label, body);
    }
  }
  // Nothing of the file that stood in for the swapped folder's photo was exported.
  for (const fs::directory_entry& entry : fs::directory_iterator(files_ / "dest")) {
    EXPECT_NE(test::read_file(entry.path()), "outside") << entry.path();
  }
  std::printf("worst call of %s: %.3f CPU-s, %.1f MiB above the resident set\n",
              std::string(spec.name).c_str(), worst_cpu_, worst_peak_);
}

// Every command but two: restart_app replaces the process, and check_update asks the network.
std::vector<std::string_view> commands_to_call() {
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : command_table()) {
    if (spec.name != "restart_app" && spec.name != "check_update") names.push_back(spec.name);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, HostileCommands, ::testing::ValuesIn(commands_to_call()),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace vorn
