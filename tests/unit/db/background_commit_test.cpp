// Which of the library's writes sync the -wal before they answer: every answered edit does,
// also right after a background pass's write; the writes of the background passes pay no sync
// per photo.
#include "db/background_commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database_peer.h"
#include "db/database.h"
#include "slow_sync_vfs.h"
#include "test_library.h"

namespace vorn {
namespace {

using std::chrono::hours;

// Few enough that no pass fills the -wal to the size that makes a checkpoint due at once.
constexpr int kPhotos = 20;

class CommitSyncs : public ::testing::Test {
 protected:
  void SetUp() override {
    // No checkpoint of the schedule falls inside a test: its syncs would be counted too.
    auto opened = Database::open(dir_ / "db.sqlite", {hours(1), hours(1)});
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
    folder_ = db_->insert_folder("/photos").value();
    std::vector<Database::FileUpsert> files;
    for (int i = 0; i < kPhotos; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      files.push_back({.path_key = "/photos/" + name,
                       .display_path = "/photos/" + name,
                       .filename = name,
                       .size = 10,
                       .mtime = i});
    }
    photos_ = db_->upsert_files(folder_, files).value();
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // First: the library's connection is opened through it.
  SlowSyncVfs syncs_;
  std::filesystem::path dir_ = test::unique_temp_dir("commit-syncs");
  std::shared_ptr<Database> db_;
  int64_t folder_ = 0;
  std::vector<int64_t> photos_;
};

TEST_F(CommitSyncs, a_background_pass_pays_no_sync_per_photo) {
  const std::vector<float> embedding(8, 0.5F);
  const struct {
    const char* pass;
    std::function<Result<void>(Database&, int64_t photo)> write;
  } passes[] = {
      {"lens backfill", [](Database& db, int64_t photo) { return db.set_exif(photo, "XF", 23.0); }},
      {"exposure flags",
       [](Database& db, int64_t photo) { return db.set_exposure(photo, true, false); }},
      {"eyes closed", [](Database& db, int64_t photo) { return db.set_eyes_closed(photo, true); }},
      {"AI embedding",
       [&](Database& db, int64_t photo) { return db.set_embedding(photo, embedding); }},
      {"AI progress",
       [](Database& db, int64_t photo) {
         return db.set_ai_processed(photo, AiProgress::kDoneWithEmbedding);
       }},
      {"AI tags",
       [](Database& db, int64_t photo) {
         return db.add_file_tags(photo, {{"unknown", 1.0F}, {"cat", 0.3F}}, TagSource::kAi);
       }},
      {"AI unknown mark", [](Database& db, int64_t photo) { return db.remove_unknown_tag(photo); }},
      {"scan rows",
       [this](Database& db, int64_t photo) -> Result<void> {
         const std::string key = "/photos/p" + std::to_string(photo - photos_.front()) + ".jpg";
         auto ids = db.upsert_files(folder_, {{.path_key = key,
                                               .display_path = key,
                                               .filename = "p.jpg",
                                               .size = 20,
                                               .mtime = photo}});
         if (!ids) return std::move(ids).take_error();
         return db.set_last_scan_time(folder_, photo);
       }},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.pass);
    ASSERT_EQ(db_->checkpoint().value(), Database::CheckpointReach::kWalEmptied);
    const uint64_t before = syncs_.syncs();
    for (int64_t photo : photos_) ASSERT_TRUE(pass.write(*db_, photo).ok());
    // At most one: the -wal's header when the pass's first commit begins a new one.
    EXPECT_LE(syncs_.syncs() - before, 1u) << "over " << photos_.size() << " photos";
  }
  // The scan's removal of rows gone from the disk, which writes all of them at once.
  ASSERT_EQ(db_->checkpoint().value(), Database::CheckpointReach::kWalEmptied);
  const uint64_t before = syncs_.syncs();
  std::vector<std::string> gone;
  for (int i = 0; i < kPhotos; ++i) gone.push_back("/photos/p" + std::to_string(i) + ".jpg");
  EXPECT_EQ(db_->remove_missing_files(folder_, gone).value(), static_cast<uint64_t>(kPhotos));
  EXPECT_LE(syncs_.syncs() - before, 1u);
}

TEST_F(CommitSyncs, every_answered_edit_syncs_the_wal_before_it_answers) {
  const std::vector<float> embedding(8, 0.5F);
  const int64_t photo = photos_[0];
  const int64_t other = photos_[1];
  const struct {
    const char* edit;
    std::function<bool(Database&)> make;
  } edits[] = {
      {"rating", [&](Database& db) { return db.set_rating(photo, 4).ok(); }},
      {"ratings",
       [&](Database& db) {
         return db.set_ratings({photo, other}, 2).ok();
       }},
      {"description", [&](Database& db) { return db.update_description(photo, "sea").ok(); }},
      {"colour label", [&](Database& db) { return db.toggle_color_tag({photo}, "red").ok(); }},
      {"tags",
       [&](Database& db) {
         return db.update_tags(photo, {"sea", "sky"}).ok();
       }},
      {"tags of many",
       [&](Database& db) {
         return db.add_tags_to_files({photo, other}, {"x"}).ok();
       }},
      {"clear tags", [&](Database& db) { return db.clear_tags_from_files({photo}).ok(); }},
      {"custom tag", [&](Database& db) { return db.add_custom_tag("boat", embedding, 0.3).ok(); }},
      {"setting", [&](Database& db) { return db.set_setting("language", "de").ok(); }},
      {"delete", [&](Database& db) { return db.delete_file(photo).ok(); }},
      {"delete many",
       [&](Database& db) {
         return db.delete_files({other, photos_[2]}).ok();
       }},
      {"add folder", [&](Database& db) { return db.insert_folder("/more").ok(); }},
      {"remove folder", [&](Database& db) { return db.remove_folder(folder_).ok(); }},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.edit);
    // A background write just before must not leave its mode behind for the edit.
    ASSERT_TRUE(db_->set_exif(photos_.back(), "XF", 23.0).ok());
    const uint64_t before = syncs_.wal_syncs();
    ASSERT_TRUE(edit.make(*db_));
    EXPECT_GE(syncs_.wal_syncs(), before + 1) << "answered before its commit reached the disk";
  }
  EXPECT_EQ(DatabaseTestPeer::pragma(*db_, "synchronous"), 2);
}

}  // namespace
}  // namespace vorn
