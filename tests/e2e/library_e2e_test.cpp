// A library folder's whole life through the real vorn-devserver: added, scanned, followed by
// the watcher as files come and go on disk, and removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::UnorderedElementsAre;
using vorn::e2e::DevserverProcess;
using vorn::e2e::EventStream;

uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A valid 2x2 RGB PNG of one colour, its pixels in one stored (uncompressed) deflate block.
std::string solid_png(uint8_t red, uint8_t green, uint8_t blue) {
  std::string pixels;
  for (int row = 0; row < 2; ++row) {
    pixels += '\0';  // filter: none
    for (int column = 0; column < 2; ++column) {
      pixels += {static_cast<char>(red), static_cast<char>(green), static_cast<char>(blue)};
    }
  }
  uint32_t a = 1, b = 0;
  for (unsigned char byte : pixels) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const auto size = static_cast<uint16_t>(pixels.size());
  const std::string zlib =
      std::string("\x78\x01\x01", 3) +
      std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8),
                  static_cast<char>(~size & 0xFF), static_cast<char>((~size >> 8) & 0xFF)} +
      pixels + be32((b << 16) | a);
  const std::string header = be32(2) + be32(2) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", zlib) +
         png_chunk("IEND", "");
}

void write_png(const fs::path& path, uint8_t shade) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << solid_png(shade, 255 - shade, 128);
}

std::vector<std::string> filenames(const json& reply) {
  std::vector<std::string> names;
  if (!reply.contains("ok")) return names;
  for (const json& record : reply["ok"]) names.push_back(record["filename"]);
  return names;
}

// Polls `done` until it holds or `timeout` passes; the watcher's debounce is 3 s.
template <class Done>
bool eventually(Done done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

class LibraryE2e : public ::testing::Test {
 protected:
  LibraryE2e() { fs::remove_all(root_); }
  ~LibraryE2e() override { fs::remove_all(root_); }

  const fs::path root_ =
      fs::temp_directory_path() / ("vorn-library-e2e-" + std::to_string(::getpid()));
  const fs::path photos_ = root_ / "photos";
};

TEST_F(LibraryE2e, a_folder_is_indexed_followed_on_disk_and_removed) {
  write_png(photos_ / "a.png", 10);
  write_png(photos_ / "b.png", 80);
  write_png(photos_ / "trip" / "c.png", 160);
  // No model download can reach the network: the mirrors are a closed loopback port.
  DevserverProcess server({"--data-dir", (root_ / "data").string(), "--model-dir",
                           (root_ / "models").string(), "--mirrors",
                           "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c"});
  ASSERT_TRUE(server.ok());
  EventStream events(server);
  ASSERT_TRUE(events.wait_open(std::chrono::seconds(10)));

  const json added = server.call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const int64_t id = added["ok"];
  EXPECT_THAT(filenames(server.call("get_photos", {{"folderId", id}})),
              UnorderedElementsAre("a.png", "b.png", "c.png"));
  EXPECT_EQ(server.call("add_folder", {{"path", (photos_ / "trip").string()}})["err"],
            "Folder overlaps the library folder " + photos_.string() + ": it lies inside it");

  EXPECT_EQ(server.call("scan_folders", json::object()), json({{"ok", {{id, 0, 0}}}}));
  EXPECT_TRUE(events.wait_for(
      [&](const EventStream::Event& event) {
        return event.name == "scan-complete" && event.data == json::array({{id, 0, 0}});
      },
      std::chrono::seconds(10)));
  // The prewarm that follows the scans makes every thumbnail.
  EXPECT_TRUE(eventually([&] { return files_in(root_ / "data" / "cache" / "thumbnails") >= 3; }));

  // Files created and deleted on disk: the watcher's rescan brings the library in step.
  const std::size_t before_changes = events.size();
  write_png(photos_ / "trip" / "d.png", 200);
  fs::remove(photos_ / "a.png");
  const std::vector<std::string> after_changes = {"b.png", "c.png", "d.png"};
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> names = filenames(server.call("get_photos", {{"folderId", id}}));
    return std::is_permutation(names.begin(), names.end(), after_changes.begin(),
                               after_changes.end());
  }));
  EXPECT_TRUE(events.wait_for(
      [](const EventStream::Event& event) {
        return event.name == "scan-complete" && event.data == json::array();
      },
      std::chrono::seconds(10), before_changes));

  const json tree = server.call("get_folder_tree", json::object());
  ASSERT_TRUE(tree.contains("ok")) << tree;
  EXPECT_EQ(tree["ok"], json::parse(R"([{"name":")" + photos_.string() + R"(","path":")" +
                                    photos_.string() + R"(","root_id":)" + std::to_string(id) +
                                    R"(,"count":3,"children":[{"name":"trip","path":")" +
                                    (photos_ / "trip").string() + R"(","root_id":)" +
                                    std::to_string(id) + R"(,"count":2,"children":[]}]}])"));

  EXPECT_EQ(server.call("remove_folder", {{"id", id}}), json({{"ok", nullptr}}));
  EXPECT_EQ(server.call("get_photos", {{"folderId", nullptr}}), json({{"ok", json::array()}}));
  EXPECT_EQ(server.call("get_folders", json::object()), json({{"ok", json::array()}}));
  EXPECT_TRUE(fs::exists(photos_ / "b.png"));
}

}  // namespace
