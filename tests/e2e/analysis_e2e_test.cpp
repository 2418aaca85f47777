// The analysis commands end to end: photos added through "add_folder" to a real
// vorn-devserver, thumbnails loaded through its asset route, duplicates found over HTTP, and a
// reject run followed on the event stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "../unit/support/image_fixtures.h"
#include "devserver_process.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// (width, height) from a JPEG's start-of-frame segment; nothing when there is none.
std::optional<std::pair<int, int>> jpeg_size(const std::string& bytes) {
  // The cast to unsigned char matters: a plain char may be signed, and 0xFF would then read as -1,
  // so the marker tests would fail and the shifts below would spread the sign bit. It checks no
  // bounds, so each caller has to know that the index exists.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  // `at` stands on the 0xFF that opens a segment. The bound `at + 9 <= size` keeps byte(at + 8),
  // the furthest one read, inside the string. Data that ends early or has no 0xFF where a segment
  // should start leaves the loop and yields nothing.
  for (std::size_t at = 2; at + 9 <= bytes.size() && byte(at) == 0xFF;) {
    const unsigned char marker = byte(at + 1);
    // The range 0xC0 to 0xCF holds the frame headers, but C4, C8 and CC within it are other
    // segments, whose bytes would be misread as a size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    // A frame header stores the height before the width, so the later pair of bytes comes first
    // here. Bytes 01 0E at +5 and 01 68 at +7 give (360, 270).
    if (frame) return std::pair(byte(at + 7) << 8 | byte(at + 8), byte(at + 5) << 8 | byte(at + 6));
    // The stored length counts its own two bytes but not the two of the marker: a segment at 2
    // with length 16 is followed by one at 20.
    at += 2 + static_cast<std::size_t>(byte(at + 2) << 8 | byte(at + 3));
  }
  return std::nullopt;
}

class AnalysisE2e : public ::testing::Test {
 protected:
  AnalysisE2e() {
    fs::remove_all(root_);
    fs::create_directories(photos_ / "sub");
    const fs::path a =
        test::convert_to(photos_ / "a.png", {"-size", "40x30", "gradient:red-blue", "-depth", "8"});
    // A byte-for-byte copy, and the only duplicate among the five photos.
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
    // An error reply has no "ok", so it gives an empty map and the size check in the caller fails.
    for (const json& photo : listed.value("ok", json::array())) by_path[photo["path"]] = photo;
    return by_path;
  }

  // A devserver on this test's folders whose model downloads cannot reach the network: the
  // mirrors are a closed loopback port.
  DevserverProcess start_server() const {
    return DevserverProcess({"--data-dir", (root_ / "data").string(), "--model-dir",
                             (root_ / "models").string(), "--mirrors",
                             "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c"});
  }

  // The process id keeps test processes running at once apart. This member must stay declared
  // before `photos_`, whose initializer reads it.
  fs::path root_ = fs::temp_directory_path() / ("vorn-analysis-e2e-" + std::to_string(::getpid()));
  fs::path photos_ = root_ / "photos";
};

TEST_F(AnalysisE2e, finds_generated_duplicates_and_reports_a_reject_run) {
  DevserverProcess server = start_server();
  ASSERT_TRUE(server.ok());
  const json added = server.call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const int64_t folder = added["ok"].get<int64_t>();
  // Read straight after "add_folder" answers, with no wait, so the photos must be listed by then,
  // the one in the subfolder included.
  ASSERT_EQ(photos(server).size(), 5u);

  const json groups = server.call("find_duplicates", {{"scope", nullptr}});
  ASSERT_TRUE(groups.contains("ok")) << groups;
  ASSERT_EQ(groups["ok"].size(), 1u) << groups;
  EXPECT_EQ(groups["ok"][0][0]["path"], (photos_ / "a.png").string());
  EXPECT_EQ(groups["ok"][0][1]["path"], (photos_ / "sub" / "a-copy.png").string());
  // Only the copy lies in this scope. Its twin is outside, and one photo alone forms no group.
  const json inside_sub =
      server.call("find_duplicates",
                  {{"scope", {{"folder_id", folder}, {"path", (photos_ / "sub").string()}}}});
  EXPECT_EQ(inside_sub, json({{"ok", json::array()}}));

  // The stream must be open before the run starts, or its events could be missed. Being declared
  // after the server, it is also destroyed first.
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
  // Five photos give a single progress event, already at 5 of 5.
  EXPECT_EQ(progress, std::vector<json>{json({{"done", 5}, {"total", 5}})});

  std::map<std::string, json> analysed = photos(server);
  const auto flags = [&](const fs::path& file) {
    const json& photo = analysed[file.string()];
    // A missing field shows as -1, so a photo that was not analysed cannot pass for one with a 0
    // flag.
    return std::to_string(photo.value("overexposed", -1)) + "," +
           std::to_string(photo.value("underexposed", -1));
  };
  EXPECT_EQ(flags(photos_ / "white.png"), "1,0");
  EXPECT_EQ(flags(photos_ / "black.jpg"), "0,1");
  EXPECT_EQ(flags(photos_ / "mid.png"), "0,0");
  EXPECT_EQ(flags(photos_ / "a.png"), "0,0");
}

TEST_F(AnalysisE2e, thumbnails_of_a_folder_load_through_the_asset_route) {
  test::write_bytes(photos_ / "broken.jpg", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'});
  DevserverProcess server = start_server();
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.call("add_folder", {{"path", photos_.string()}}).contains("ok"));
  const fs::path cache = root_ / "data" / "cache" / "thumbnails";
  // EXPECT does not stop the test, so each use of `reply` is guarded against a failed request. The
  // result is then empty and matches no expected size.
  const auto load = [&](const std::string& thumbnail) {
    auto reply = server.client()->Get("/asset?token=" + server.token() + "&path=" +
                                      httplib::detail::encode_query_param(thumbnail));
    EXPECT_TRUE(reply) << thumbnail;
    EXPECT_EQ(reply ? reply->status : -1, 200) << thumbnail;
    EXPECT_EQ(reply ? reply->get_header_value("Content-Type") : "", "image/jpeg") << thumbnail;
    return reply ? jpeg_size(reply->body) : std::nullopt;
  };
  const auto thumbnail_of = [&](const fs::path& photo) {
    const json answer = server.call("get_thumbnail", {{"path", photo.string()}});
    EXPECT_TRUE(answer.contains("ok")) << answer;
    // An error turns into "?", which keeps it apart from "", the successful answer when there is
    // no thumbnail.
    return answer.value("ok", std::string("?"));
  };

  // Every decodable photo: a JPEG in the cache, its longer side 360, the same path again.
  const std::map<fs::path, std::pair<int, int>> sizes = {
      {photos_ / "a.png", {360, 270}},   {photos_ / "sub" / "a-copy.png", {360, 270}},
      {photos_ / "white.png", {360, 240}}, {photos_ / "black.jpg", {360, 240}},
      {photos_ / "mid.png", {360, 240}}};
  std::map<fs::path, std::string> thumbnails;
  for (const auto& [photo, size] : sizes) {
    const std::string thumbnail = thumbnail_of(photo);
    EXPECT_EQ(fs::path(thumbnail).parent_path(), cache) << photo;
    // Small photos are enlarged too: 40x30 grows ninefold to 360x270, and 30x20 twelvefold to
    // 360x240.
    EXPECT_EQ(load(thumbnail), size) << photo;
    EXPECT_EQ(thumbnail_of(photo), thumbnail) << photo;
    thumbnails[photo] = thumbnail;
  }
  // Copies of one picture at two paths get two thumbnails.
  EXPECT_NE(thumbnails[photos_ / "a.png"], thumbnails[photos_ / "sub" / "a-copy.png"]);
  // No thumbnail can be had: the page shows its placeholder.
  EXPECT_EQ(thumbnail_of(photos_ / "broken.jpg"), "");
  EXPECT_EQ(thumbnail_of(photos_ / "gone.jpg"), "");

  // After a clear the next request makes the thumbnail again under the same name.
  EXPECT_EQ(server.call("clear_cache", json::object()), json({{"ok", nullptr}}));
  const std::string again = thumbnail_of(photos_ / "a.png");
  EXPECT_EQ(again, thumbnails[photos_ / "a.png"]);
  // The equal name alone would not show that the file is back; loading it does.
  EXPECT_EQ(load(again), std::pair(360, 270));
}

}  // namespace
}  // namespace vorn::e2e
