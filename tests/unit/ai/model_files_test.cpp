/*
 * Checks the table of model files, the rewriting of a row's address for another mirror, the
 * verification of a file on disk and the free-space query. The fixture gives each test its own
 * temporary folder; the verification tests put small or sparse files there and pass the folder
 * with a table row to verify_model_file. Errors are compared by their text, so the wording is part
 * of the contract. Sizes, digests and addresses are written out as literals, so a change to the
 * table has to be repeated here.
 */
#include "ai/model_files.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bounded_run.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc".
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class ModelFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps runs that share a temporary directory out of each other's files.
    dir_ =
        fs::temp_directory_path() / ("vorn-model-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, so it is flushed and closed when the statement ends and the bytes
  // are on disk before a check opens the file. Binary mode keeps the length equal to
  // content.size().
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  fs::path dir_;
};

TEST_F(ModelFilesTest, table_rows_are_the_three_files_in_order_on_the_first_base) {
  // Must stop the test on failure, because the lines below index the table up to 2.
  ASSERT_EQ(MODEL_FILES.size(), 3u);
  EXPECT_EQ(MODEL_FILES[0].name, "vision_model_int8.onnx");
  EXPECT_EQ(MODEL_FILES[0].size, 94'553'333u);
  EXPECT_EQ(MODEL_FILES[1].name, "text_model_int8.onnx");
  EXPECT_EQ(MODEL_FILES[1].size, 283'438'275u);
  EXPECT_EQ(MODEL_FILES[2].name, "tokenizer.json");
  EXPECT_EQ(MODEL_FILES[2].size, 34'363'039u);
  const std::string repo = "/onnx-community/siglip2-base-patch16-224-ONNX/resolve/main";
  // The rows have to be written on the first base: model_file_address swaps only that prefix, so a
  // row on another base would keep its address whichever mirror is tried.
  EXPECT_EQ(MODEL_FILES[0].url, MODEL_MIRRORS[0] + repo + "/onnx/vision_model_int8.onnx");
  EXPECT_EQ(MODEL_FILES[1].url, MODEL_MIRRORS[0] + repo + "/onnx/text_model_int8.onnx");
  EXPECT_EQ(MODEL_FILES[2].url, MODEL_MIRRORS[0] + repo + "/tokenizer.json");
  EXPECT_TRUE(MODEL_MIRRORS[1].ends_with("/hf-models"));
  // An empty digest is a legal row and means that only the size is checked; otherwise it is the 64
  // hexadecimal digits of a SHA-256.
  for (const ModelFile& file : MODEL_FILES) {
    EXPECT_TRUE(file.sha256.empty() || file.sha256.size() == 64) << file.name;
  }
}

TEST_F(ModelFilesTest, the_build_pins_the_digests_of_the_published_files) {
  EXPECT_EQ(MODEL_FILES[0].sha256,
            "0dd31785a2713f1113ef2272472165c69d580473dae38d7b47568ac587795e70");
  EXPECT_EQ(MODEL_FILES[1].sha256,
            "3a0603d3a00c05a80a6ded4743c16aaac7b1e62cdcc7e362e7ce418659b96400");
  EXPECT_EQ(MODEL_FILES[2].sha256,
            "cb9140fae3ac5122c972d37adf83e1248471a38147ad76f8215c8872c6fd8322");
}

TEST_F(ModelFilesTest, address_swaps_only_a_leading_first_base) {
  const ModelFile& tokenizer = MODEL_FILES[2];
  EXPECT_EQ(model_file_address(tokenizer, MODEL_MIRRORS[0]), tokenizer.url);
  // The part kept after the cut starts with "/", so it can be appended to the other base directly.
  EXPECT_EQ(model_file_address(tokenizer, MODEL_MIRRORS[1]),
            MODEL_MIRRORS[1] + tokenizer.url.substr(MODEL_MIRRORS[0].size()));
  // This address does not start with the first base, so asking for the third mirror changes
  // nothing.
  const ModelFile elsewhere{"x", "https://other.example/x", "", 1};
  EXPECT_EQ(model_file_address(elsewhere, MODEL_MIRRORS[2]), elsewhere.url);
}

TEST_F(ModelFilesTest, verify_reports_each_failure_in_order) {
  write("abc", "abc");
  write("abd", "abd");  // right length, one byte changed
  struct Case {
    ModelFile file;
    std::string expected_error;  // empty: success
  };
  // Digests are compared without regard to case. The inner cast is needed because std::toupper is
  // undefined for negative char values.
  const std::string upper_digest = [] {
    std::string digest = kAbcDigest;
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
  }();
  // The rows show the order of the checks: presence, then size, then digest. "abc" with a stated
  // size of 4 carries the right digest and still fails on size. A digest cut to 63 digits is not
  // treated as absent: it is compared and reported as a mismatch.
  const Case cases[] = {
      {{"absent", "", kAbcDigest, 3}, "missing"},
      {{"abc", "", kAbcDigest, 4}, "size mismatch: expected 4, got 3"},
      {{"abc", "", kAbcDigest, 3}, ""},
      {{"abc", "", upper_digest, 3}, ""},
      {{"abd", "", kAbcDigest, 3},
       std::string("expected ") + kAbcDigest +
           ", got a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9"},
      {{"abc", "", std::string(kAbcDigest).substr(1), 3},
       std::string("expected ") + std::string(kAbcDigest).substr(1) + ", got " + kAbcDigest},
      {{"abc", "", "", 3}, ""},  // no digest in this build: size only
      {{"abc", "", "", 2}, "size mismatch: expected 2, got 3"},
  };
  for (const Case& c : cases) {
    const Result<void> result = verify_model_file(dir_, c.file);
    if (c.expected_error.empty()) {
      // Streamed operands are evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result.ok()) << c.file.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.file.name;
      EXPECT_EQ(result.error(), c.expected_error);
    }
  }
}

TEST_F(ModelFilesTest, vision_file_one_byte_short_is_a_size_mismatch) {
  // Sparse: the length is what is checked, the content is never read.
  { std::ofstream(dir_ / MODEL_FILES[0].name, std::ios::binary); }
  fs::resize_file(dir_ / MODEL_FILES[0].name, MODEL_FILES[0].size - 1);
  const Result<void> result = verify_model_file(dir_, MODEL_FILES[0]);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "size mismatch: expected 94553333, got 94553332");
}

// A start checks 412 MB of models: the digest must stream over the file, never hold it whole.
TEST_F(ModelFilesTest, a_check_reads_the_whole_file_without_holding_it_in_memory) {
  // 128 << 20 is 134'217'728 bytes, eight times the 16 MiB allowed below, so holding the file in
  // memory could not pass.
  constexpr std::uint64_t kSize = std::uint64_t{128} << 20;
  { std::ofstream(dir_ / "large.onnx", std::ios::binary); }
  fs::resize_file(dir_ / "large.onnx", kSize);  // sparse: no disk space needed
  const test::BoundedRun run = test::run_bounded([&] {
    // The digest is wrong on purpose: the mismatch text proves that a digest was computed. An
    // empty one would end the check after the size and say nothing about memory use.
    const Result<void> result = verify_model_file(dir_, {"large.onnx", "", kAbcDigest, kSize});
    return result ? std::string("verified") : result.error();
  });
  ASSERT_TRUE(run.exited);
  // The content was read to its end (the digest of the zeros is no "abc"), in small blocks.
  EXPECT_TRUE(run.output.starts_with(std::string("expected ") + kAbcDigest + ", got "))
      << run.output;
  EXPECT_LT(run.peak_mib, 16) << "of a " << (kSize >> 20) << " MiB file";
}

TEST_F(ModelFilesTest, a_folder_in_place_of_the_file_is_missing) {
  // The name exists, so a plain existence test would accept it; only a regular file may count as
  // present.
  fs::create_directory(dir_ / "abc");
  const Result<void> result = verify_model_file(dir_, {"abc", "", kAbcDigest, 3});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "missing");
}

TEST_F(ModelFilesTest, free_space_is_that_of_the_nearest_existing_parent) {
  EXPECT_GT(available_disk_space(dir_), 0u);
  // None of the last three levels exists, so the query has to climb back to dir_.
  EXPECT_GT(available_disk_space(dir_ / "models" / "not" / "yet"), 0u);
  // /proc holds no free blocks while / does: a path below /proc must be measured on /proc's
  // file system, not on the root's, whose mount point is a prefix of every path.
  struct statvfs root {};
  ASSERT_EQ(::statvfs("/", &root), 0);
  // With no free blocks on the root, the /proc expectation would also hold when the wrong file
  // system was measured.
  ASSERT_GT(root.f_bfree, 0u);
  EXPECT_EQ(available_disk_space("/proc/no-such-entry/models"), 0u);
  EXPECT_EQ(available_disk_space(""), 0u);
}

}  // namespace
}  // namespace vorn
