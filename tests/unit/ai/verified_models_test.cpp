/*
 * Tests the check of model files against their size and digest, and the record that lets an
 * unchanged file skip the hash. The fixture damages a file without changing its size, time or
 * inode. After that, a passing check means the record was believed, and a failing one means the
 * content was hashed; most tests here read their answer from this difference. The same record file
 * also holds the claims for refetching a file that would not load, so the tests check that neither
 * kind of entry displaces the other.
 */
#include "ai/verified_models.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "model_server.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class VerifiedModels : public ::testing::Test {
 protected:
  // Also called by hand in the first test, to start each case with a new folder and an unchanged
  // table entry.
  void SetUp() override {
    dir_ = test::unique_temp_dir("verified-models");
    content_ = test::model_bytes(4096, 'v');
    file_ = {"vision.onnx", "", test::sha256_of(dir_, content_), content_.size()};
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path() const { return dir_ / file_.name; }

  // The file as a start long after its download finds it.
  void install_aged(const std::string& content) {
    // The time is moved back an hour because a file modified moments ago is hashed at every check
    // and would never use the record.
    test::write_file(path(), content);
    fs::last_write_time(path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // Damages the content where it stands, keeping its size, modification time and inode: the
  // one change a remembered state cannot see, and so the proof that no hash was taken.
  void damage_in_place() {
    const fs::file_time_type modified = fs::last_write_time(path());
    std::string damaged = content_;
    damaged[10] ^= 0x5a;
    // Opening for reading and writing does not truncate or replace the file, so the inode stays.
    // The temporary stream is closed at the end of this statement; the time must be restored after
    // that, as the write would otherwise change it again.
    std::fstream(path(), std::ios::in | std::ios::out | std::ios::binary) << damaged;
    fs::last_write_time(path(), modified);
  }

  std::string record() const { return test::read_file(dir_ / kVerifiedStateFileName); }

  fs::path dir_;
  std::string content_;
  ModelFile file_;
};

TEST_F(VerifiedModels, a_remembered_state_skips_the_hash_until_the_state_or_the_digest_changes) {
  struct Case {
    const char* name;
    std::function<void()> change;  // made after the damage in place
  };
  const Case cases[] = {
      {"modification time",
       [this] {
         // One second later is still almost an hour ago, so the changed time itself and not a
         // recent one causes the new hash.
         fs::last_write_time(path(), fs::last_write_time(path()) + std::chrono::seconds(1));
       }},
      {"inode",
       [this] {
         // The copy gets the old time and the same size and is then renamed over the original,
         // which leaves the inode as the one difference.
         const fs::file_time_type modified = fs::last_write_time(path());
         const fs::path copy = dir_ / "copy";
         fs::copy_file(path(), copy);
         fs::last_write_time(copy, modified);
         fs::rename(copy, path());
       }},
      {"size",
       [this] {
         // The table's size grows along with the file, from 4096 to 4097, so that the check fails
         // on the digest and not on the size.
         test::write_file(path(), std::string(content_.size() + 1, 'x'));
         file_.size += 1;
       }},
      {"digest in the table", [this] { file_.sha256 = test::sha256_of(dir_, "another build"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old folder is removed first because SetUp makes another and dir_ then no longer points
    // to this one. SetUp also undoes the size or digest that the previous case changed in the
    // table.
    fs::remove_all(dir_);
    SetUp();
    install_aged(content_);
    ASSERT_TRUE(verify_model_file_remembered(dir_, file_));
    damage_in_place();
    // The content is already damaged here, so success is possible only without a hash.
    EXPECT_TRUE(verify_model_file_remembered(dir_, file_)) << "the state was not remembered";

    c.change();
    const Result<void> rehashed = verify_model_file_remembered(dir_, file_);
    ASSERT_FALSE(rehashed);
    EXPECT_TRUE(rehashed.error().starts_with("expected " + file_.sha256 + ", got "))
        << rehashed.error();
    // The failure is not remembered either: the next check hashes again and fails again.
    EXPECT_FALSE(verify_model_file_remembered(dir_, file_));
  }
}

TEST_F(VerifiedModels, a_file_modified_moments_ago_is_hashed_at_every_check) {
  test::write_file(path(), content_);  // as a download leaves it
  ASSERT_TRUE(verify_model_file_remembered(dir_, file_));
  // The damage keeps the recent time. With an aged file the same steps would pass, as the test
  // above shows.
  damage_in_place();
  EXPECT_FALSE(verify_model_file_remembered(dir_, file_));
}

TEST_F(VerifiedModels, a_record_that_is_too_large_too_deep_or_malformed_counts_as_empty) {
  install_aged(content_);
  ASSERT_TRUE(verify_model_file_remembered(dir_, file_));
  const std::string valid = record();
  ASSERT_NE(valid.find(file_.sha256), std::string::npos) << valid;
  // Later edits depend on this exact layout, with the file name as first key and no blanks, so it
  // is asserted before it is used.
  const std::string entry_start = "{\"" + file_.name + "\":{";
  ASSERT_NE(valid.find(entry_start), std::string::npos) << valid;
  // Puts text right behind the entry's opening brace. The text must end in a comma, since the
  // entry's own fields follow it.
  auto with_in_entry = [&](const std::string& extra) {
    std::string text = valid;
    text.insert(text.find(entry_start) + entry_start.size(), extra);
    return text;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = valid;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << valid;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string text;
  } records[] = {
      // Each still holds the whole valid entry, so only the limit can refuse it.
      {"past the size limit", valid + std::string(kVerifiedStateMaxBytes, ' ')},
      {"past the depth limit", with_in_entry(R"("note":[[1]],)")},
      {"not JSON", valid.substr(0, valid.size() - 1)},
      {"not an object", "[" + valid + "]"},
      {"a field of the wrong type", replaced("\"size\":4096", "\"size\":\"4096\"")},
  };
  // The file is damaged once the valid record is saved. From here on a check passes if the record
  // is accepted and fails if it counts as empty.
  damage_in_place();
  for (const auto& bad : records) {
    SCOPED_TRACE(bad.name);
    // Written again for each case, so no case depends on what the check before it left in the
    // file.
    test::write_file(dir_ / kVerifiedStateFileName, bad.text);
    EXPECT_FALSE(verify_model_file_remembered(dir_, file_));
  }
  // The limit itself passes, padding and all.
  const std::string padded = valid + std::string(kVerifiedStateMaxBytes - valid.size(), ' ');
  // The padding fills the record to exactly kVerifiedStateMaxBytes, whereas the refused one above
  // was longer by the whole valid text.
  test::write_file(dir_ / kVerifiedStateFileName, padded);
  EXPECT_TRUE(verify_model_file_remembered(dir_, file_));
}

TEST_F(VerifiedModels, without_a_digest_only_the_size_counts_and_nothing_is_recorded) {
  file_.sha256.clear();
  install_aged(content_);
  EXPECT_TRUE(verify_model_file_remembered(dir_, file_));
  EXPECT_FALSE(fs::exists(dir_ / kVerifiedStateFileName));
  // The file stays as it is and the table now expects 4097 bytes, so the size alone makes the
  // check fail.
  file_.size += 1;
  EXPECT_FALSE(verify_model_file_remembered(dir_, file_));
}

TEST_F(VerifiedModels, files_fail_as_a_model_error_naming_the_first_bad_one) {
  install_aged(content_);
  // The file is never created, so its digest and size play no part in the result.
  const ModelFile absent{"text.onnx", "", file_.sha256, 1};
  EXPECT_TRUE(verify_model_files(dir_, std::vector<ModelFile>{file_}));
  const Result<void> failed = verify_model_files(dir_, std::vector<ModelFile>{file_, absent});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "model error: text.onnx: missing");
}

TEST_F(VerifiedModels, a_file_set_aside_replaces_the_older_one_and_is_forgotten) {
  install_aged(content_);
  test::write_file(dir_ / "vision.onnx.rejected", "older");
  // Puts the digest into the record first; its absence after the move would otherwise prove
  // nothing.
  ASSERT_TRUE(verify_model_file_remembered(dir_, file_));
  ASSERT_TRUE(set_aside_model_file(dir_, file_.name));
  EXPECT_EQ(test::read_file(dir_ / "vision.onnx.rejected"), content_);
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(record().find(file_.sha256), std::string::npos) << record();
  EXPECT_FALSE(set_aside_model_file(dir_, file_.name));  // nothing left to move
}

TEST_F(VerifiedModels, an_unloadable_refetch_is_claimed_once_per_file_and_content) {
  EXPECT_TRUE(claim_unloadable_refetch(dir_, "vision.onnx", file_.sha256));
  EXPECT_FALSE(claim_unloadable_refetch(dir_, "vision.onnx", file_.sha256));
  // The same digest in capital letters must count as the same content, so the claim made above
  // still holds.
  std::string upper = file_.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(claim_unloadable_refetch(dir_, "vision.onnx", upper));
  EXPECT_TRUE(claim_unloadable_refetch(dir_, "text.onnx", file_.sha256));
  // A digest of different content opens a new claim for a file that already has one.
  EXPECT_TRUE(claim_unloadable_refetch(dir_, "vision.onnx", std::string(64, 'e')));
  // Claims stay beside the verifications.
  install_aged(content_);
  ASSERT_TRUE(verify_model_file_remembered(dir_, file_));
  // Recording a verification must not drop the claims made earlier in the same file.
  EXPECT_FALSE(claim_unloadable_refetch(dir_, "text.onnx", file_.sha256));
  // The reverse holds too: the refused claim just above must leave the verification in place,
  // which the damaged file shows by still passing.
  damage_in_place();
  EXPECT_TRUE(verify_model_file_remembered(dir_, file_));

  // A folder where no record can be written claims nothing, so nothing acts on the claim.
  const fs::path missing = dir_ / "no-such-folder";
  EXPECT_FALSE(claim_unloadable_refetch(missing, "vision.onnx", file_.sha256));
}

}  // namespace
}  // namespace vorn
