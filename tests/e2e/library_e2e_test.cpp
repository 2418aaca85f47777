// A library folder's whole life through the real vorn-devserver: added, scanned, followed by
// the watcher as files come and go on disk, and removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

// The CRC-32 that ends each PNG chunk, computed bit by bit from the low end, with the register
// inverted at the start and at the end.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  // Read as unsigned, or a byte such as 0x89 would be sign-extended and flip the upper 24 bits of
  // the register too.
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a bit of 1, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG and the zlib checksum store numbers with the highest byte first: 13 becomes 00 00 00 0D.
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers the type and the data. An empty IEND
// chunk therefore has length 0 and a checksum over its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A valid 2x2 RGB PNG of one colour, its pixels in one stored (uncompressed) deflate block.
std::string solid_png(uint8_t red, uint8_t green, uint8_t blue) {
  // Each row is one filter byte and two pixels of three bytes, 7 in all, so the two rows make 14
  // bytes.
  std::string pixels;
  for (int row = 0; row < 2; ++row) {
    pixels += '\0';  // filter: none
    for (int column = 0; column < 2; ++column) {
      pixels += {static_cast<char>(red), static_cast<char>(green), static_cast<char>(blue)};
    }
  }
  // Adler-32 over the uncompressed bytes, which closes a zlib stream. It starts at a = 1, b = 0;
  // for the bytes 0 and 10 the pair goes to 1, 1 and then to 11, 12.
  uint32_t a = 1, b = 0;
  for (unsigned char byte : pixels) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block gives its length in 16 bits, low byte first, and then the complement of that
  // length: 14 is written as 0E 00 F1 FF. A decoder rejects the block if the two disagree.
  const auto size = static_cast<uint16_t>(pixels.size());
  const std::string zlib =
      std::string("\x78\x01\x01", 3) +
      std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8),
                  static_cast<char>(~size & 0xFF), static_cast<char>((~size >> 8) & 0xFF)} +
      pixels + be32((b << 16) | a);
  // Width and height, then 8 bits per channel, colour type 2 (RGB) and three zero fields. The
  // explicit length 5 is needed: without it the string would end at the first zero byte and the
  // header would fall short of its 13 bytes.
  const std::string header = be32(2) + be32(2) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", zlib) +
         png_chunk("IEND", "");
}

// Different shades give different file contents: 10 becomes the colour (10, 245, 128) and 80
// becomes (80, 175, 128).
void write_png(const fs::path& path, uint8_t shade) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << solid_png(shade, 255 - shade, 128);
}

// An error reply gives an empty list, so a polling caller takes it as not there yet. The names
// keep the order of the reply, and the tests compare them without regard to it.
std::vector<std::string> filenames(const json& reply) {
  std::vector<std::string> names;
  if (!reply.contains("ok")) return names;
  for (const json& record : reply["ok"]) names.push_back(record["filename"]);
  return names;
}

// Polls `done` until it holds or `timeout` passes; the watcher's debounce is 3 s.
template <class Done>
bool eventually(Done done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  // The steady clock does not jump when the system time is set. The condition is tried before the
  // deadline is looked at, so it runs at least once, and a slow call can carry the wait past the
  // timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Counts the direct entries of a folder. With the error code a folder that does not exist yet
// counts as 0 instead of throwing, which lets a test poll it before the server has filled it.
std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

// The server is a local variable of each test, so it is stopped before this fixture's destructor
// removes the folder it works in.
class LibraryE2e : public ::testing::Test {
 protected:
  // The member initializers have run by now, so root_ is set; this clears what an earlier run with
  // the same process id left behind.
  LibraryE2e() { fs::remove_all(root_); }
  ~LibraryE2e() override { fs::remove_all(root_); }

  const fs::path root_ =
      fs::temp_directory_path() / ("vorn-library-e2e-" + std::to_string(::getpid()));
  // Built from root_, so it has to be declared after it.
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
  // Opened before the first command, so that no event of the scans is missed; being declared after
  // the server, it is also closed before the server stops.
  EventStream events(server);
  ASSERT_TRUE(events.wait_open(std::chrono::seconds(10)));

  const json added = server.call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const int64_t id = added["ok"];
  // The photos of subfolders belong to the folder too: c.png lies in trip.
  EXPECT_THAT(filenames(server.call("get_photos", {{"folderId", id}})),
              UnorderedElementsAre("a.png", "b.png", "c.png"));
  EXPECT_EQ(server.call("add_folder", {{"path", (photos_ / "trip").string()}})["err"],
            "Folder overlaps the library folder " + photos_.string() + ": it lies inside it");

  // Nothing on disk has changed since the folder was added, so the rescan answers one row for it
  // with two zeros, and the event below carries the same row.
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
  // This form of is_permutation compares the lengths as well, so a leftover a.png or a d.png not
  // yet indexed keeps the poll going.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> names = filenames(server.call("get_photos", {{"folderId", id}}));
    return std::is_permutation(names.begin(), names.end(), after_changes.begin(),
                               after_changes.end());
  }));
  // The search starts at before_changes, so a scan-complete event from before the disk changes
  // can't satisfy it. The watcher's event carries an empty array, unlike the one of scan_folders.
  EXPECT_TRUE(events.wait_for(
      [](const EventStream::Event& event) {
        return event.name == "scan-complete" && event.data == json::array();
      },
      std::chrono::seconds(10), before_changes));

  const json tree = server.call("get_folder_tree", json::object());
  ASSERT_TRUE(tree.contains("ok")) << tree;
  // A folder's count includes its subfolders: b.png plus the two in trip make 3. The paths are
  // pasted into the JSON unescaped, so the temporary path must hold no quote or backslash.
  EXPECT_EQ(tree["ok"], json::parse(R"([{"name":")" + photos_.string() + R"(","path":")" +
                                    photos_.string() + R"(","root_id":)" + std::to_string(id) +
                                    R"(,"count":3,"children":[{"name":"trip","path":")" +
                                    (photos_ / "trip").string() + R"(","root_id":)" +
                                    std::to_string(id) + R"(,"count":2,"children":[]}]}])"));

  EXPECT_EQ(server.call("remove_folder", {{"id", id}}), json({{"ok", nullptr}}));
  EXPECT_EQ(server.call("get_photos", {{"folderId", nullptr}}), json({{"ok", json::array()}}));
  EXPECT_EQ(server.call("get_folders", json::object()), json({{"ok", json::array()}}));
  // Removing a folder from the library leaves its files on disk.
  EXPECT_TRUE(fs::exists(photos_ / "b.png"));
}

// --- the library under the machine's faults ---------------------------------------------

// Runs the sqlite3 shell on `file` with `sql`, as another tool on the machine would.
int sqlite3_shell(const fs::path& file, const std::string& sql) {
  // The SQL goes through a file because it contains quotes the command shell would interpret. The
  // script lies beside the database, whose folder must exist, and the paths must hold no single
  // quote. The result is 0 on success.
  const fs::path script = file.parent_path() / "shell.sql";
  std::ofstream(script) << sql << "\n";
  return std::system(("sqlite3 '" + file.string() + "' < '" + script.string() + "'").c_str());
}

class MachineFaultsE2e : public LibraryE2e {
 protected:
  std::unique_ptr<DevserverProcess> start() {
    return std::make_unique<DevserverProcess>(std::vector<std::string>{
        "--data-dir", data_.string(), "--model-dir", (root_ / "models").string(), "--mirrors",
        "http://127.0.0.1:9/a,http://127.0.0.1:9/b,http://127.0.0.1:9/c"});
  }
  // The photo ids of folder `id`, in the answer's order.
  static std::vector<int64_t> photo_ids(const DevserverProcess& server, int64_t id) {
    std::vector<int64_t> ids;
    const json reply = server.call("get_photos", {{"folderId", id}});
    if (reply.contains("ok")) {
      for (const json& record : reply["ok"]) ids.push_back(record["id"]);
    }
    return ids;
  }

  const fs::path data_ = root_ / "data";
};

TEST_F(MachineFaultsE2e, edits_after_the_data_folder_was_deleted_are_refused_never_acknowledged) {
  write_png(photos_ / "a.png", 10);
  write_png(photos_ / "b.png", 90);
  auto server = start();
  ASSERT_TRUE(server->ok());
  const json added = server->call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  // Two photos, so that one can be edited before the deletion and the other after it. The accepted
  // rating below shows that edits work while the folder exists.
  const std::vector<int64_t> ids = photo_ids(*server, added["ok"]);
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(server->call("set_rating", {{"fileId", ids[0]}, {"rating", 3}}).contains("ok"));

  // A cleaner empties the folder while the program runs, and may meet a file the program is
  // renaming or removing at that moment: it goes on until the folder is gone.
  std::error_code missed;
  for (int pass = 0; pass < 100 && fs::exists(data_); ++pass) fs::remove_all(data_, missed);
  ASSERT_FALSE(fs::exists(data_)) << missed.message();
  const json edits[][2] = {
      {"set_rating", {{"fileId", ids[1]}, {"rating", 5}}},
      {"update_description", {{"id", ids[1]}, {"description", "lost?"}}},
      {"set_setting", {{"key", "language"}, {"value", "zh-CN"}}},
      {"toggle_color_tag", {{"fileIds", {ids[1]}}, {"color", "red"}}},
  };
  for (const auto& edit : edits) {
    const std::string command = edit[0];
    const json reply = server->call(command, edit[1]);
    // An ok here would claim that an edit was kept when the file it belongs in is gone.
    ASSERT_TRUE(reply.contains("err")) << command << " was acknowledged: " << reply;
    EXPECT_THAT(reply["err"].get<std::string>(), ::testing::HasSubstr("library file")) << command;
  }
  // The process lives and still answers what it has.
  EXPECT_TRUE(server->call("get_folders", json::object()).contains("ok"));
  const json logs = server->call("get_logs", json::object());
  EXPECT_THAT(logs.dump(), ::testing::HasSubstr("library file"));
}

TEST_F(MachineFaultsE2e, a_smaller_copy_restored_over_the_library_gives_errors_not_a_crash) {
  write_png(photos_ / "a.png", 10);
  auto server = start();
  ASSERT_TRUE(server->ok());
  const json added = server->call("add_folder", {{"path", photos_.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  const fs::path library = data_ / "db.sqlite";
  const fs::path backup = root_ / "backup.sqlite";
  // The shell's backup command copies a consistent state of a database in use, including what is
  // still in the write-ahead log. The copy lies outside the data folder.
  ASSERT_EQ(sqlite3_shell(library, ".backup '" + backup.string() + "'"), 0);

  // The library grows well past the backup (another process on it, as the program allows),
  // and the program reads all of it.
  ASSERT_EQ(sqlite3_shell(library,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < 4000) INSERT INTO settings(key, value) SELECT 'pad' || i, "
                          "hex(randomblob(1500)) FROM n; PRAGMA wal_checkpoint(TRUNCATE);"),
            0);
  // 4000 values of 3000 hex digits add about 12 MB, and the checkpoint moves them from the log
  // into the main file, where file_size sees them. The server then reads rows far beyond the end
  // of the small backup.
  ASSERT_GT(fs::file_size(library), 8 * fs::file_size(backup));
  for (int i = 1; i <= 4000; i += 500) {
    ASSERT_TRUE(server->call("get_setting", {{"key", "pad" + std::to_string(i)}}).contains("ok"));
  }
  // The loop above stops at pad3501, so the last row is read separately.
  ASSERT_TRUE(server->call("get_setting", {{"key", "pad4000"}}).contains("ok"));

  // The backup is copied back over the file in place, as a restore tool does.
  fs::copy_file(backup, library, fs::copy_options::overwrite_existing);
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 4000; i += 250) {
      const json reply = server->call("get_setting", {{"key", "pad" + std::to_string(i)}});
      // Either answer will do, as the rows may be gone or the file unreadable. What must not
      // happen is a lost connection, for which call gives null.
      ASSERT_TRUE(reply.is_object() && (reply.contains("ok") || reply.contains("err"))) << reply;
    }
    const json photos = server->call("get_photos", {{"folderId", nullptr}});
    ASSERT_TRUE(photos.is_object() && (photos.contains("ok") || photos.contains("err")));
    server->call("set_setting", {{"key", "after"}, {"value", std::to_string(round)}});
  }
  EXPECT_TRUE(server->call("get_folders", json::object()).is_object());  // still alive
}

TEST_F(MachineFaultsE2e, a_photo_copied_during_a_burst_in_another_folder_is_not_lost) {
  const fs::path busy = root_ / "busy";
  const fs::path quiet = root_ / "quiet";
  write_png(busy / "seed.png", 1);
  write_png(quiet / "seed.png", 2);
  auto server = start();
  ASSERT_TRUE(server->ok());
  const json busy_id = server->call("add_folder", {{"path", busy.string()}})["ok"];
  const json quiet_id = server->call("add_folder", {{"path", quiet.string()}})["ok"];
  // An error reply has no ok value, so indexing it gave null, and the test stops here.
  ASSERT_TRUE(busy_id.is_number() && quiet_id.is_number());

  const std::string png = solid_png(40, 50, 60);
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(busy / ("burst" + std::to_string(i) + ".png"), std::ios::binary) << png;
    // Written halfway through the burst, while changes in the other folder are still arriving.
    if (i == 1000) write_png(quiet / "the-one.png", 77);
  }
  // Two photos: the seed and the one copied during the burst.
  EXPECT_TRUE(eventually([&] { return photo_ids(*server, quiet_id).size() == 2; },
                         std::chrono::seconds(60)))
      << "the photo copied during the burst never reached the library";
  // Gives -1 for a folder that is not listed, which never equals the count waited for.
  const auto photo_count = [&](const json& id) {
    const json folders = server->call("get_folders", json::object());
    for (const json& folder : folders["ok"]) {
      if (folder["id"] == id) return folder["photo_count"].get<int64_t>();
    }
    return int64_t{-1};
  };
  // The 2000 files of the burst and the seed.
  EXPECT_TRUE(eventually([&] { return photo_count(busy_id) == 2001; }, std::chrono::seconds(60)));
}

}  // namespace
