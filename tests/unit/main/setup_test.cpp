/*
 * Runs the whole application setup on a temporary data folder, with a fake shell in place of a
 * real window, and checks what it leaves behind: folders, database settings, log lines and the
 * options handed to the window. Several tests run setup twice or more on the same folder and edit
 * the database with raw SQL in between, to stand for a library left by an earlier start. The rest
 * cover failures, whose error texts are compared, and the move from the older data folder.
 */
#include "main/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_fixtures.h"
#include "log_capture.h"
#include "main/hardware_acceleration.h"
#include "main/tag_synonyms.h"
#include "platform/app_dirs.h"
#include "test_library.h"
#include "utils/logging.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::unique_temp_dir;
using ::testing::HasSubstr;

// Matched as parts of a log line, so the time and level before them don't matter.
constexpr std::string_view kEmbedResetLine = "embedding pipeline changed (pooler-v1) — re-indexing";
constexpr std::string_view kRejectResetLine = "reject rules changed — resetting cached metrics";

// Stands in for the desktop shell: it drops events and keeps the options of each window it is
// asked to open.
class FakeShell : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  Result<void> open_main_window(const MainWindowOptions& options) override {
    // Recorded before the failure is decided, so an empty list means that setup never got as far
    // as asking for a window.
    windows.push_back(options);
    if (fail_window) return make_error("no display");
    return {};
  }
  std::vector<MainWindowOptions> windows;
  bool fail_window = false;
};

// Runs setup on data_dir and answers the log lines it wrote, oldest first.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::install_test_logger();
    root_ = unique_temp_dir("setup");
    // The data folder is a child of root_, which leaves room for the older folder beside it and
    // lets TearDown remove both.
    data_dir_ = root_ / kAppIdentifier;
    auto config = build_app_config();
    ASSERT_TRUE(config.ok()) << config.error();
    config_ = std::move(config).value();
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<std::shared_ptr<AppState>> run_setup(std::vector<std::string>* lines = nullptr) {
    // Capturing begins just before setup, so the lines of an earlier run in the same test are not
    // counted.
    const test::LogCapture log;
    // With model_dir empty, setup uses the "models" folder below the data folder.
    auto state = setup_app(shell_, config_,
                           {.data_dir = data_dir_, .model_dir = {}, .app_origin = "vorn://app", .model_source = {}});
    if (lines != nullptr) *lines = log.lines();
    return state;
  }

  static long count_containing(const std::vector<std::string>& lines, std::string_view text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != line.npos; });
  }

  fs::path root_;
  fs::path data_dir_;
  AppConfig config_;
  FakeShell shell_;
};

TEST_F(SetupTest, first_start_creates_folders_stores_markers_and_opens_the_window) {
  std::vector<std::string> lines;
  auto state = run_setup(&lines);
  ASSERT_TRUE(state.ok()) << state.error();

  EXPECT_TRUE(fs::is_directory(data_dir_ / "cache" / "thumbnails"));
  EXPECT_TRUE(fs::exists(data_dir_ / "db.sqlite"));
  EXPECT_EQ((*state)->data_dir, data_dir_);
  EXPECT_EQ((*state)->model_dir, data_dir_ / "models");
  EXPECT_FALSE(fs::exists(data_dir_ / "models"));  // the model downloader creates it
  EXPECT_EQ(*(*state)->db->get_setting("embed_version").value(), "pooler-v1");
  EXPECT_EQ(*(*state)->db->get_setting("exposure_rule_version").value(),
            "over=0.20,under=0.20/160,eyes=0.11");
  // A new database has no markers yet, and a missing marker counts as outdated, so both resets run
  // once on the first start.
  EXPECT_EQ(count_containing(lines, kEmbedResetLine), 1);
  EXPECT_EQ(count_containing(lines, kRejectResetLine), 1);
  EXPECT_EQ(count_containing(lines, "INFO] vorn: db path " + (data_dir_ / "db.sqlite").string()),
            1);
  EXPECT_EQ(count_containing(lines, "INFO] vorn: model dir: " + (data_dir_ / "models").string()),
            1);
  EXPECT_EQ(count_containing(lines, "INFO] vorn: hw_decode browser args: \"\""), 1);

  ASSERT_EQ(shell_.windows.size(), 1u);
  EXPECT_EQ(shell_.windows[0].acceleration, HardwareAcceleration::kDefault);
  EXPECT_EQ(shell_.windows[0].error_page_url, "vorn://app/error.html");
  EXPECT_EQ((*state)->tag_synonyms, build_tag_synonyms());
}

TEST_F(SetupTest, second_start_runs_no_reset) {
  ASSERT_TRUE(run_setup().ok());
  std::vector<std::string> lines;
  ASSERT_TRUE(run_setup(&lines).ok());
  EXPECT_EQ(count_containing(lines, kEmbedResetLine), 0);
  EXPECT_EQ(count_containing(lines, kRejectResetLine), 0);
}

TEST_F(SetupTest, markers_that_differ_in_a_blank_or_case_count_as_outdated) {
  // A trailing blank, a capital letter and an empty value: the marker is compared exactly, without
  // trimming or folding case.
  for (const char* stored : {"pooler-v1 ", "Pooler-v1", ""}) {
    // Creates the marker rows in the first round, which the UPDATE below needs because it changes
    // only rows that exist.
    ASSERT_TRUE(run_setup().ok());
    test::raw_exec(data_dir_ / "db.sqlite",
                   std::string("UPDATE settings SET value = '") + stored +
                       "' WHERE key IN ('embed_version', 'exposure_rule_version')");
    std::vector<std::string> lines;
    auto state = run_setup(&lines);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(count_containing(lines, kEmbedResetLine), 1) << '"' << stored << '"';
    EXPECT_EQ(count_containing(lines, kRejectResetLine), 1) << '"' << stored << '"';
    EXPECT_EQ(*(*state)->db->get_setting("embed_version").value(), "pooler-v1");
  }
}

TEST_F(SetupTest, outdated_embed_version_resets_the_ai_index_only) {
  ASSERT_TRUE(run_setup().ok());
  const fs::path db = data_dir_ / "db.sqlite";
  // The file row gets a non-null embedding and a non-zero ai_processed, so that a reset of either
  // can be seen. Only embed_version is made outdated.
  test::raw_exec(
      db,
      "INSERT INTO folders (id, path, display_path, created_at) VALUES (1, '/p', '/p', 0);"
      "INSERT INTO files (folder_id, path, display_path, filename, size, mtime, "
      "created_at, embedding, ai_processed) VALUES (1, '/p/a.jpg', '/p/a.jpg', "
      "'a.jpg', 1, 1, 1, x'00000000', 3);"
      "UPDATE settings SET value = 'pooler-v0' WHERE key = 'embed_version'");
  ASSERT_TRUE(run_setup().ok());
  // The index data is cleared but the row stays: resetting must not drop files from the library.
  EXPECT_EQ(test::raw_value(db, "SELECT ai_processed FROM files"), "0");
  EXPECT_EQ(test::raw_value(db, "SELECT embedding IS NULL FROM files"), "1");
  EXPECT_EQ(test::raw_value(db, "SELECT COUNT(*) FROM files"), "1");
}

TEST_F(SetupTest, hw_decode_chooses_the_acceleration_policy) {
  // Which value gives which policy is hardware_acceleration_test's; here, that setup hands the
  // policy to the window and logs its name in quotes.
  const std::optional<std::string> stored_values[] = {"1", "0", "true", " 1", std::nullopt};
  // Creates the database and its settings table before the loop writes to them.
  ASSERT_TRUE(run_setup().ok());
  for (const std::optional<std::string>& stored : stored_values) {
    SCOPED_TRACE(stored.value_or("<absent>"));
    if (stored) {
      // Works whether or not an earlier round left a row for this key.
      test::raw_exec(
          data_dir_ / "db.sqlite",
          "INSERT OR REPLACE INTO settings (key, value) VALUES ('hw_decode', '" + *stored + "')");
    } else {
      test::raw_exec(data_dir_ / "db.sqlite", "DELETE FROM settings WHERE key = 'hw_decode'");
    }
    const HardwareAcceleration expected = hardware_acceleration_for(stored);
    std::vector<std::string> lines;
    ASSERT_TRUE(run_setup(&lines).ok());
    // The shell collects windows over all runs, so the last one belongs to this round.
    EXPECT_EQ(shell_.windows.back().acceleration, expected);
    // The closing quote makes the name match as a whole; for the default policy the text ends in
    // an empty pair of quotes.
    EXPECT_EQ(count_containing(lines, "hw_decode browser args: \"" +
                                          std::string(hardware_acceleration_name(expected)) + "\""),
              1);
  }
}

TEST_F(SetupTest, fatal_texts_name_what_failed) {
  test::write_text_file(data_dir_ / "db.sqlite",
                        "this is not a library file, only some bytes of text....");
  auto broken = run_setup();
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), ::testing::StartsWith("failed to init db: "));
  // The database is opened before the window, so a broken one means that no window is requested.
  EXPECT_TRUE(shell_.windows.empty());

  // The broken file has to go, or the next run would fail at the database again and never reach
  // the window.
  fs::remove(data_dir_ / "db.sqlite");
  shell_.fail_window = true;
  auto no_window = run_setup();
  ASSERT_FALSE(no_window.ok());
  EXPECT_EQ(no_window.error(), "Failed to setup app: no display");

  // fail_window is still set, yet the error is about the origin: it is checked before a window is
  // requested.
  auto bad_origin = setup_app(shell_, config_,
                              {.data_dir = data_dir_, .model_dir = {}, .app_origin = "no origin", .model_source = {}});
  ASSERT_FALSE(bad_origin.ok());
  EXPECT_EQ(bad_origin.error(), "invalid error page url");
}

TEST_F(SetupTest, refuses_a_data_folder_whose_path_is_not_utf8_before_creating_anything) {
  // In UTF-8 the byte E9 must be followed by two continuation bytes; here a "/" follows, so the
  // path is invalid. The error text shows the replacement character U+FFFD in its place.
  data_dir_ = root_ / "caf\xE9" / kAppIdentifier;  // Latin-1, as an old home folder may be
  auto refused = run_setup();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to setup app: the data folder's path is not valid UTF-8: " +
                                 (root_ / "caf\uFFFD" / kAppIdentifier).string() +
                                 " (set XDG_DATA_HOME to a folder whose path is)");
  // The check must come before any folder is created, or a refused start would leave an unusable
  // one behind.
  EXPECT_FALSE(fs::exists(root_ / "caf\xE9"));
  EXPECT_TRUE(shell_.windows.empty());
}

TEST_F(SetupTest, opens_the_library_migrated_from_the_older_folder) {
  {
    // The inner block releases this handle before setup runs, so the older library is not held
    // open here while it is migrated.
    auto old_db = Database::open(root_ / kLegacyAppIdentifier / "db.sqlite");
    ASSERT_TRUE(old_db.ok());
    ASSERT_TRUE((*old_db)->set_setting("language", "zh-CN").ok());
  }
  auto state = run_setup();
  ASSERT_TRUE(state.ok()) << state.error();
  // The setting was written only to the older database, so finding it here shows that its content
  // came along.
  EXPECT_EQ(*(*state)->db->get_setting("language").value(), "zh-CN");
}

}  // namespace
}  // namespace vorn
