// Calling commands the way the shells do (dispatch_command, waiting for the one answer) on a
// fresh library, with photo rows for real files and a look at the log lines a call wrote; or
// with the body as the page's text, before or after set-up.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log_capture.h"
#include "file_fixtures.h"
#include "main/dispatcher.h"
#include "test_library.h"
#include "utils/logging.h"
#include "utils/mutex.h"
#include "utils/path_key.h"

namespace vorn::test {

// "error: TEXT" for a failed answer, the JSON text otherwise.
inline std::string shown(const Result<Json>& result) {
  return result.ok() ? result->dump() : "error: " + result.error();
}

class CommandTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kMarker = "-- before the call --";

  CommandTest() : CommandTest(1, 1) {}
  // On a runtime of `async_threads` task threads and lanes `lane_width` wide.
  CommandTest(std::size_t async_threads, std::size_t lane_width)
      : runtime_(async_threads, lane_width) {
    state_->db = std::shared_ptr<Database>(std::shared_ptr<Database>(), &library_.db());
    test::install_test_logger();
  }
  ~CommandTest() override {
    {
      const MutexLock lock(state_->watcher->mutex);
      state_->watcher->state.reset();  // before the runtime its scheduler uses goes
    }
    std::filesystem::remove_all(files_);
  }

  // Sends the call without waiting; its answer comes through the future.
  std::future<Result<Json>> send(std::string_view name, const Json& args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> answer = promise->get_future();
    push_log_line(std::string(kMarker));
    dispatch_command({state_, app_, &runtime_}, name, args.dump(),
                     [promise](Result<Json> result) { promise->set_value(std::move(result)); });
    return answer;
  }
  Result<Json> call(std::string_view name, const Json& args) {
    std::future<Result<Json>> answer = send(name, args);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return make_error("<no answer>");
    }
    return answer.get();
  }
  std::string answer(std::string_view name, const Json& args) { return shown(call(name, args)); }

  // The messages of the lines the last call wrote, oldest first, without time and level:
  // "WARN vorn: text".
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const std::string& line : recent_log_lines(LogRing::kCapacity)) {
      if (line == kMarker) break;
      const std::size_t level = line.find(' ');
      const std::size_t end = line.find("] ");
      if (level == std::string::npos || end == std::string::npos) continue;
      lines.insert(lines.begin(), line.substr(level + 1, end - level - 1) + " " +
                                      line.substr(end + 2));
    }
    return lines;
  }

  // A folder of real files under the test's own temporary folder.
  std::filesystem::path make_dir(const std::string& name) {
    const std::filesystem::path dir = files_ / name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Writes `dir/name` and gives it a photo row, as a scan would; returns the photo id.
  int64_t add_photo_file(const std::filesystem::path& dir, const std::string& name,
                         const std::string& content) {
    const std::filesystem::path file = dir / name;
    write_file(file, content);
    Result<int64_t> folder = library_.db().insert_folder(dir.string());
    EXPECT_TRUE(folder.ok());
    Result<int64_t> id =
        library_.db().upsert_file(folder.ok() ? *folder : 0, normalize_path(file), file.string(),
                                  name, static_cast<int64_t>(content.size()), 100);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? *id : 0;
  }

  TempLibrary library_;
  std::filesystem::path files_ = unique_temp_dir("files");
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<EventSink> app_;  // the shell's event side; none unless a test sets one
  Runtime runtime_;                 // declared last: stops before the library goes
};

// Calls with their body as text, the way the bridge hands it over, with or without the state
// that set-up makes; on a runtime of two task threads.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    state_->db = std::shared_ptr<Database>(std::shared_ptr<Database>(), &library_.db());
  }

  CommandContext context(bool with_state = true) {
    return {with_state ? state_ : nullptr, nullptr, &runtime_};
  }

  Result<Json> call(std::string_view name, std::string_view body, bool with_state = true) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> answer = promise->get_future();
    dispatch_command(context(with_state), name, body,
                     [promise](Result<Json> result) { promise->set_value(std::move(result)); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return make_error("<no answer>");
    }
    return answer.get();
  }
  std::string answer(std::string_view name, std::string_view body = "{}") {
    return shown(call(name, body));
  }

  TempLibrary library_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Runtime runtime_{2, 1};  // declared last: stops before the library goes
};

}  // namespace vorn::test
