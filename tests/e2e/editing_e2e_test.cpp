// Editing photos through the real vorn-devserver: rate, label and tag them, export two photos
// of the same name from two folders into one, and delete one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "devserver_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::UnorderedElementsAre;
using vorn::e2e::DevserverProcess;

// Parent folders are made first, as an ofstream creates a file but not the folders above it. The
// stream is a temporary, flushed and closed when the statement ends, so the server finds the whole
// file at the next call.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened reads as an empty string, so a missing export fails the comparison
// in the test instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder emptied when made and removed when dropped; declared before the server, so the
// server stops before its folder goes.
struct ScratchDir {
  explicit ScratchDir(fs::path where) : path(std::move(where)) { fs::remove_all(path); }
  ~ScratchDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of a destructor,
    // which would end the test program.
    fs::remove_all(path, ignored);
  }
  const fs::path path;
};

class EditingE2e : public ::testing::Test {
 protected:
  // The photos of a folder by file name; the scan is done when "add_folder" answers.
  std::map<std::string, json> photos_of(int64_t folder_id) {
    // Stays empty when the command answers an error; indexing it by name then gives null.
    std::map<std::string, json> by_name;
    const json reply = server_.call("get_photos", {{"folderId", folder_id}});
    if (!reply.contains("ok")) return by_name;
    for (const json& photo : reply["ok"]) by_name[photo["filename"]] = photo;
    return by_name;
  }
  int64_t add_folder(const fs::path& path) {
    const json added = server_.call("add_folder", {{"path", path.string()}});
    EXPECT_TRUE(added.contains("ok")) << added;
    return added.value("ok", int64_t{0});
  }

  const ScratchDir scratch_{fs::temp_directory_path() /
                            ("vorn-editing-e2e-" + std::to_string(::getpid()))};
  // Must stay between scratch_ and server_: members are made in the order declared, this one
  // refers into scratch_, and the server's arguments are built from it.
  const fs::path& root_ = scratch_.path;
  // No model download can reach the network: the mirrors are a closed loopback port.
  DevserverProcess server_{{"--data-dir", (root_ / "data").string(), "--model-dir",
                            (root_ / "models").string(), "--mirrors",
                            "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c"}};
};

TEST_F(EditingE2e, rate_label_tag_export_and_delete) {
  ASSERT_TRUE(server_.ok());
  // The contents are plain text, not image data: the test needs the photos listed, not decoded.
  // The differing texts later tell the two exported beach.jpg files apart.
  write_file(root_ / "summer" / "beach.jpg", "summer beach");
  write_file(root_ / "summer" / "dunes.jpg", "summer dunes");
  write_file(root_ / "winter" / "beach.jpg", "winter beach");
  const int64_t summer = add_folder(root_ / "summer");
  const int64_t winter = add_folder(root_ / "winter");
  const json summer_beach = photos_of(summer)["beach.jpg"];
  const json dunes = photos_of(summer)["dunes.jpg"];
  const json winter_beach = photos_of(winter)["beach.jpg"];
  // A photo missing from the map came back as null, which is not an object, so the test stops here
  // before using its id.
  ASSERT_TRUE(summer_beach.is_object() && dunes.is_object() && winter_beach.is_object());

  EXPECT_EQ(server_.call("set_rating", {{"fileId", summer_beach["id"]}, {"rating", 4}})["ok"]["rating"],
            4);
  EXPECT_TRUE(server_.call("set_rating", {{"fileId", dunes["id"]}, {"rating", 6}})
                  .contains("err"));
  EXPECT_EQ(server_.call("toggle_color_tag",
                         {{"fileIds", {summer_beach["id"], winter_beach["id"]}}, {"color", "red"}}),
            json({{"ok", true}}));
  EXPECT_EQ(server_.call("add_tags_to_files",
                         {{"fileIds", {summer_beach["id"], dunes["id"]}}, {"tags", {"sea"}}}),
            json({{"ok", 2}}));

  // Fetched again, since the records above are copies taken before the edits.
  const json edited = photos_of(summer)["beach.jpg"];
  EXPECT_EQ(edited["rating"], 4);
  EXPECT_EQ(edited["colors"], json({"red"}));
  EXPECT_EQ(edited["tags"], json({"sea"}));
  // The refused rating of 6 left no trace: an unrated photo has no such key.
  EXPECT_FALSE(photos_of(summer)["dunes.jpg"].contains("rating"));

  const fs::path out = root_ / "out";
  fs::create_directories(out);
  EXPECT_EQ(server_.call("export_files", {{"fileIds", {summer_beach["id"], winter_beach["id"]}},
                                          {"destDir", out.string()}}),
            json({{"ok", 2}}));
  // The first id in the list keeps the name and the second gets the suffix; the contents show
  // which source each copy came from.
  EXPECT_EQ(read_file(out / "beach.jpg"), "summer beach");
  EXPECT_EQ(read_file(out / "beach (1).jpg"), "winter beach");

  EXPECT_EQ(server_.call("delete_files", {{"fileIds", {dunes["id"]}}}), json({{"ok", 1}}));
  EXPECT_FALSE(fs::exists(root_ / "summer" / "dunes.jpg"));
  // The deleted photo has left the library as well as the disk, and its neighbour keeps its
  // rating.
  const std::map<std::string, json> left = photos_of(summer);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left.begin()->first, "beach.jpg");
  EXPECT_EQ(left.begin()->second["rating"], 4);
}

}  // namespace
