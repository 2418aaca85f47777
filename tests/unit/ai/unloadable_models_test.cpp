/*
 * Tests what happens to a model file after the engine could not be built from it. The object under
 * test gets a folder, a table of files with digests and an error text, works out from the text
 * which file failed, and returns true when that file was set aside to be fetched again. Two limits
 * are checked: one refetch for content that passes its check, which holds across runs, and one
 * set-aside within a run for content that went bad.
 */
#include "ai/unloadable_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/verified_models.h"
#include "log_capture.h"
#include "model_server.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class UnloadableModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::unique_temp_dir("unloadable-models");
    char seed = 'a';
    // The tests rely on this order: index 0 is the vision model, 1 the text model and 2 the
    // tokenizer. The seed rises with each file, so the three contents and their digests differ.
    for (std::string_view name : {kVisionModelFileName, kTextModelFileName, kTokenizerFileName}) {
      std::string content = test::model_bytes(2048, seed++);
      files_.push_back({std::string(name), "", test::sha256_of(dir_, content), content.size()});
      contents_.push_back(content);
      test::write_file(dir_ / name, content);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A new object stands for a new run of the program: what an earlier one kept in memory is gone,
  // and what was written to the folder remains.
  UnloadableModels fresh(bool runtime_ready = true) {
    return UnloadableModels(files_, [runtime_ready] { return runtime_ready; });
  }

  fs::path dir_;
  std::vector<ModelFile> files_;
  std::vector<std::string> contents_;
};

TEST_F(UnloadableModelsTest,
       a_file_that_passes_its_check_but_will_not_load_is_refetched_once_ever) {
  const std::string error = "AI error: text: Load model from text_model_int8.onnx failed";
  test::LogCapture logs;
  UnloadableModels first_run = fresh();
  EXPECT_TRUE(first_run.after_failed_build(dir_, error));
  // The file is renamed and not deleted, so its content is still there under the new name.
  EXPECT_EQ(test::read_file(dir_ / "text_model_int8.onnx.rejected"), contents_[1]);
  EXPECT_FALSE(fs::exists(dir_ / "text_model_int8.onnx"));
  EXPECT_EQ(logs.matching("ERROR] vorn: model text_model_int8.onnx passes its check but does not "
                          "load (Load model from text_model_int8.onnx failed): setting it aside")
                .size(),
            1u);

  // The download brings the same content back, and the load fails again: no second round,
  // neither in this run nor in any later one.
  test::write_file(dir_ / "text_model_int8.onnx", contents_[1]);
  EXPECT_FALSE(first_run.after_failed_build(dir_, error));
  // This object has seen no failure yet, so its refusal must come from the claim stored in the
  // folder.
  UnloadableModels next_run = fresh();
  EXPECT_FALSE(next_run.after_failed_build(dir_, error));
  EXPECT_EQ(test::read_file(dir_ / "text_model_int8.onnx"), contents_[1]);
  EXPECT_EQ(logs.matching("it was downloaded again once already, so it stays as it is").size(), 2u);
}

TEST_F(UnloadableModelsTest, a_file_whose_content_went_bad_is_refetched_whatever_was_claimed) {
  // Uses up the claim for the intact content beforehand. The refetch below must therefore be
  // granted because the digest no longer matches.
  ASSERT_TRUE(claim_unloadable_refetch(dir_, "vision_model_int8.onnx", files_[0].sha256));
  std::string damaged = contents_[0];
  // Changing one byte leaves the size at 2048, so it takes the hash to notice the damage.
  damaged[7] ^= 0x33;
  test::write_file(dir_ / "vision_model_int8.onnx", damaged);
  test::LogCapture logs;

  UnloadableModels run = fresh();
  EXPECT_TRUE(run.after_failed_build(dir_, "AI error: vision: Protobuf parsing failed."));
  EXPECT_EQ(test::read_file(dir_ / "vision_model_int8.onnx.rejected"), damaged);
  EXPECT_EQ(logs.matching("no longer matches its check (expected " + files_[0].sha256).size(), 1u);

  // Spoilt again after its download: not fed another one in this run.
  test::write_file(dir_ / "vision_model_int8.onnx", damaged);
  // The content is as bad as before, but this object has already set the file aside once and now
  // leaves it in place.
  EXPECT_FALSE(run.after_failed_build(dir_, "AI error: vision: Protobuf parsing failed."));
  EXPECT_TRUE(fs::exists(dir_ / "vision_model_int8.onnx"));
  EXPECT_EQ(logs.matching("it was set aside once in this run already").size(), 1u);
}

TEST_F(UnloadableModelsTest, errors_that_name_no_model_file_change_nothing) {
  const struct {
    const char* error;
    bool runtime_ready;
  } cases[] = {
      {"model error: vision_model_int8.onnx: missing", true},  // refused before the build
      {"AI error: cannot open libonnxruntime.so", true},
      {"AI error: vision: cannot open libonnxruntime.so", false},  // the runtime, not the file
      {"AI error: text: no runtime", false},
      {"vision: not an engine error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A new object for each case keeps one error text from influencing the next.
    EXPECT_FALSE(fresh(c.runtime_ready).after_failed_build(dir_, c.error));
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    EXPECT_EQ(test::read_file(dir_ / files_[i].name), contents_[i]);
  }
  // No state file may appear either, which shows that no claim was made for the errors above.
  EXPECT_FALSE(fs::exists(dir_ / kVerifiedStateFileName));

  // A tokenizer never runs on the runtime, so its failure counts without one.
  EXPECT_TRUE(fresh(false).after_failed_build(dir_, "AI error: tokenizer: bad merges"));
  EXPECT_TRUE(fs::exists(dir_ / "tokenizer.json.rejected"));
}

TEST_F(UnloadableModelsTest, a_table_without_the_failed_part_changes_nothing) {
  // The table holds the vision model and the tokenizer. The text model does exist in the folder,
  // but without an entry there is no digest to judge it by.
  UnloadableModels without_text({files_[0], files_[2]}, [] { return true; });
  EXPECT_FALSE(without_text.after_failed_build(dir_, "AI error: text: failed"));
  EXPECT_TRUE(fs::exists(dir_ / "text_model_int8.onnx"));
}

}  // namespace
}  // namespace vorn
