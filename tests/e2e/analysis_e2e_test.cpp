// The analysis commands end to end: photos added through "add_folder" to a real
// vorn-devserver, duplicates found over HTTP, and a reject run followed on the event stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "../unit/image_fixtures.h"
#include "devserver_process.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AnalysisE2e : public ::testing::Test {
 protected:
  AnalysisE2e() {
    fs::remove_all(root_);
    fs::create_directories(photos_ / "sub");
    const fs::path a =
        test::convert_to(photos_ / "a.png", {"-size", "40x30", "gradient:red-blue", "-depth", "8"});
    fs::copy_file(a, photos_ / "sub" / "a-copy.png");
    test::convert_to(photos_ / "white.png", {"-size", "30x20", "xc:white"});
    test::convert_to(photos_ / "black.jpg", {"-size", "30x20", "xc:black"});
    test::convert_to(photos_ / "mid.png", {"-size", "30x20", "xc:gray50"});
  }
  ~AnalysisE2e() override { fs::remove_all(root_); }

  // Display path -> photo record, from "get_photos".
  std::map<std::string, json> photos(const DevserverProcess& server) {
    std::map<std::string, json> by_path;
    const json listed = server.call("get_photos", {{"folderId", nullptr}});
    for (const json& photo : listed.value("ok", json::array())) by_path[photo["path"]] = photo;
    return by_path;
  }

  fs::path root_ = fs::temp_directory_path() / ("vorn-analysis-e2e-" + std::to_string(::getpid()));
  fs::path photos_ = root_ / "photos";
};

TEST_F(AnalysisE2e, finds_generated_duplicates_and_reports_a_reject_run) {
  // No model download can reach the network: the mirrors are a closed loopback port.
  DevserverProcess server({"--data-dir", (root_ / "data").string(), "--model-dir",
                           (root_ / "models").string(), "--mirrors",
                           "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c"});
  ASSERT_TRUE(server.ok());
  const json added = server.call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const int64_t folder = added["ok"].get<int64_t>();
  ASSERT_EQ(photos(server).size(), 5u);

  const json groups = server.call("find_duplicates", {{"scope", nullptr}});
  ASSERT_TRUE(groups.contains("ok")) << groups;
  ASSERT_EQ(groups["ok"].size(), 1u) << groups;
  EXPECT_EQ(groups["ok"][0][0]["path"], (photos_ / "a.png").string());
  EXPECT_EQ(groups["ok"][0][1]["path"], (photos_ / "sub" / "a-copy.png").string());
  const json inside_sub =
      server.call("find_duplicates",
                  {{"scope", {{"folder_id", folder}, {"path", (photos_ / "sub").string()}}}});
  EXPECT_EQ(inside_sub, json({{"ok", json::array()}}));

  EventStream events(server);
  ASSERT_TRUE(events.wait_open(std::chrono::seconds(10)));
  EXPECT_EQ(server.call("compute_reject_metrics", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(events.wait_for(
      [](const EventStream::Event& event) {
        return event.name == "reject-analysis-complete" && event.data == json::object();
      },
      std::chrono::seconds(10)));
  std::vector<json> progress;
  for (const EventStream::Event& event : events.events()) {
    if (event.name == "reject-analysis-progress") progress.push_back(event.data);
  }
  EXPECT_EQ(progress, std::vector<json>{json({{"done", 5}, {"total", 5}})});

  std::map<std::string, json> analysed = photos(server);
  const auto flags = [&](const fs::path& file) {
    const json& photo = analysed[file.string()];
    return std::to_string(photo.value("overexposed", -1)) + "," +
           std::to_string(photo.value("underexposed", -1));
  };
  EXPECT_EQ(flags(photos_ / "white.png"), "1,0");
  EXPECT_EQ(flags(photos_ / "black.jpg"), "0,1");
  EXPECT_EQ(flags(photos_ / "mid.png"), "0,0");
  EXPECT_EQ(flags(photos_ / "a.png"), "0,0");
}

}  // namespace
}  // namespace vorn::e2e
