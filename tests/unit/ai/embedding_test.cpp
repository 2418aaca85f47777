// Image and text embeddings end to end on the generated tiny encoders (tests/fixtures): the
// vision fixture's pooled output is mean(input) * [1..8] and the text fixture's is
// sum(ids) * [1..8], so a normalised embedding is +-[1..8] / |[1..8]| or all zeros.
#include "ai/embedding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Pointwise;
using ::testing::FloatNear;
using ::testing::StartsWith;

const fs::path kModelFixtures = VORN_TEST_MODEL_FIXTURES;

// 204 is 1 + 4 + 9 + ... + 64, the squared length of [1..8], so the first value is about 0.07 and
// the last about 0.56, times the sign.
std::vector<float> unit_ramp(float sign) {
  std::vector<float> ramp;
  for (int i = 1; i <= 8; ++i) ramp.push_back(sign * static_cast<float>(i) / std::sqrt(204.0f));
  return ramp;
}

// A model folder with the standard tokenizer and the chosen encoder fixtures under the names
// the engine loads, plus a scratch folder for images.
class EmbeddingTest : public ::testing::Test {
 protected:
  // The final 0 lets an ORT_DYLIB_PATH already in the environment win over the test default. The
  // random suffix keeps runs that share the temp folder apart.
  void SetUp() override {
    ::setenv("ORT_DYLIB_PATH", VORN_TEST_ORT_LIBRARY, 0);
    dir_ = fs::temp_directory_path() / ("vorn-embed-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "images");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The copies do not overwrite: copy_file throws if a target exists, so a test that wants a
  // second engine must first remove the three files or empty the folder. The returned reference
  // points into loaded_ and dies with loaded_.reset() or the next call.
  Engine& engine(std::string_view vision = "vision_model_int8.onnx",
                 std::string_view text = "text_model_int8.onnx") {
    fs::copy_file(kModelFixtures / vision, dir_ / kVisionModelFileName);
    fs::copy_file(kModelFixtures / text, dir_ / kTextModelFileName);
    fs::copy_file(kModelFixtures / kTokenizerFileName, dir_ / kTokenizerFileName);
    auto loaded = Engine::create(dir_, "cpu");
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    loaded_.emplace(std::move(loaded).value());
    return loaded_->engine;
  }
  fs::path image(const std::string& name, std::vector<std::string> convert_args) {
    return test::convert_to(dir_ / "images" / name, std::move(convert_args));
  }

  fs::path dir_;
  // Owns the engine that engine() hands out by reference. It outlives TearDown, since fixture
  // members are destroyed after it.
  std::optional<LoadedEngine> loaded_;
};

TEST_F(EmbeddingTest, photos_of_every_kind_give_the_unit_length_pooled_vector) {
  Engine& e = engine();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    float sign;  // of the pixel mean: white is +1, black -1
  };
  // Normalising removes the size of the pixel mean and leaves its sign, so plain white and black
  // are enough. The cases vary what comes before that: file format, 16-bit depth, a grey colour
  // space, and a single pixel that has to be scaled up.
  const Case cases[] = {{"white.jpg", {"-size", "640x480", "xc:white"}, 1},
                        {"black.png", {"-size", "30x20", "xc:black"}, -1},
                        {"deep.png", {"-size", "300x200", "xc:white", "-depth", "16"}, 1},
                        {"grey.tif", {"-size", "50x50", "xc:white", "-colorspace", "Gray"}, 1},
                        {"tiny.gif", {"-size", "1x1", "xc:black"}, -1}};
  for (const Case& c : cases) {
    auto embedding = embed_image(e, image(c.name, c.args));
    ASSERT_TRUE(embedding.ok()) << c.name << ": " << embedding.error();
    EXPECT_THAT(*embedding, Pointwise(FloatNear(1e-5f), unit_ramp(c.sign))) << c.name;
  }
}

TEST_F(EmbeddingTest, a_wide_photo_is_stretched_to_the_square_not_cropped) {
  // 4000 x 1000: the left quarter white, the rest black. Stretched, the white reaches column
  // 56 of 224; a centre crop would show no white at all.
  const fs::path wide = image("wide.jpg", {"-size", "4000x1000", "xc:black", "-fill", "white",
                                           "-draw", "rectangle 0,0 999,999"});
  auto input = image_to_vision_input(wide);
  ASSERT_TRUE(input.ok()) << input.error();
  ASSERT_EQ(input->size(), kVisionInputSize);
  for (std::size_t channel = 0; channel < 3; ++channel) {
    for (std::size_t row : {0u, 111u, 223u}) {
      // Planar layout: a whole channel comes before the next one. Channel 1, row 111 starts at
      // 50176 + 111 * 224 = 75040.
      const float* line = input->data() + channel * kVisionPlaneSize + row * kVisionInputSide;
      // The edge falls at 1000 / 4000 * 224 = 56. Columns 45 and 70 stand well clear of it on
      // either side, so blending at the edge and JPEG noise stay within the tolerance.
      EXPECT_NEAR(line[10], 1.0f, 0.05f) << channel << "," << row;
      EXPECT_NEAR(line[45], 1.0f, 0.05f) << channel << "," << row;
      EXPECT_NEAR(line[70], -1.0f, 0.05f) << channel << "," << row;
      EXPECT_NEAR(line[223], -1.0f, 0.05f) << channel << "," << row;
    }
  }
}

// Each stored orientation of one picture, marked in an eXIf chunk, gives the upright
// picture's input.
TEST_F(EmbeddingTest, the_input_shows_the_photo_upright_for_every_exif_orientation) {
  const fs::path upright = image("upright.png", test::upright_quarters());
  auto want = image_to_vision_input(upright);
  ASSERT_TRUE(want.ok()) << want.error();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    std::vector<std::string> args = test::upright_quarters();
    // The extra operations follow the ones that draw the picture, so they turn the finished
    // picture into its stored form.
    for (std::string& op : test::stored_for(orientation)) args.push_back(op);
    const fs::path plain = image("stored.png", args);
    const fs::path marked = dir_ / "images" / ("o" + std::to_string(orientation) + ".png");
    test::write_bytes(marked, test::with_png_orientation(test::read_bytes(plain), orientation));
    auto got = image_to_vision_input(marked);
    ASSERT_TRUE(got.ok()) << got.error();
    // Stretching and turning in the other order may round a blended edge pixel one level off.
    EXPECT_THAT(*got, Pointwise(FloatNear(0.02f), *want)) << "orientation " << orientation;
    // Each round uses the name stored.png again, so the plain file goes before the next one is
    // made.
    fs::remove(plain);
  }
}

TEST_F(EmbeddingTest, image_failures_are_ai_errors_naming_the_step) {
  const fs::path not_an_image = dir_ / "images" / "notes.jpg";
  test::write_bytes(not_an_image, {'h', 'e', 'l', 'l', 'o'});
  const fs::path missing = dir_ / "images" / "missing.png";
  {
    Engine& e = engine();
    // photo.heic is never created, so like missing.png it has no file behind it. Just the start of
    // the message is compared, which must name the open step and the full path.
    for (const fs::path& path : {not_an_image, missing, dir_ / "images" / "photo.heic"}) {
      auto embedding = embed_image(e, path);
      ASSERT_FALSE(embedding.ok()) << path;
      EXPECT_THAT(embedding.error(), StartsWith("AI error: open " + path.string() + ": "));
    }
  }
  // The inner block ends the life of the reference e before the engine behind it is dropped. The
  // three files must go too, because engine() cannot copy over them.
  loaded_.reset();
  fs::remove(dir_ / kVisionModelFileName);
  fs::remove(dir_ / kTextModelFileName);
  fs::remove(dir_ / kTokenizerFileName);
  Engine& ints = engine("vision_int.onnx");
  auto refused = embed_image(ints, image("white.png", {"-size", "8x8", "xc:white"}));
  ASSERT_FALSE(refused.ok());
  // The engine itself loads with this model; the integer output is refused when an image is
  // embedded.
  EXPECT_THAT(refused.error(), StartsWith("AI error: unsupported output dtype: "));
}

TEST_F(EmbeddingTest, a_hidden_state_output_gives_its_first_row) {
  Engine& e = engine("vision_hidden.onnx");
  auto embedding = embed_image(e, image("white.jpg", {"-size", "8x8", "xc:white"}));
  ASSERT_TRUE(embedding.ok()) << embedding.error();
  ASSERT_EQ(embedding->size(), 768u);  // [1, 196, 768] -> the first token's 768 values
  // The fixture's first row rises from zero in equal steps, so its first value stays exactly 0
  // after normalising and the last one stays the largest.
  EXPECT_EQ((*embedding)[0], 0.0f);
  float norm = 0;
  for (float v : *embedding) norm += v * v;
  // This is the sum of squares, with no root taken; for a unit vector both are 1.
  EXPECT_NEAR(norm, 1.0f, 1e-4f);
  EXPECT_LT((*embedding)[1], (*embedding)[767]);
}

TEST_F(EmbeddingTest, texts_embed_with_or_without_a_mask_input) {
  for (std::string_view text_model : {"text_model_int8.onnx", "text_ids_only.onnx"}) {
    loaded_.reset();
    // Emptying the folder lets engine() copy its files again for the next text model. The old
    // engine is released first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "images");
    Engine& e = engine("vision_model_int8.onnx", text_model);
    auto short_text = embed_text(e, "cat");
    ASSERT_TRUE(short_text.ok()) << text_model << ": " << short_text.error();
    EXPECT_THAT(*short_text, Pointwise(FloatNear(1e-5f), unit_ramp(1))) << text_model;
    // 100 letters are 100 ids; the encoder is given the first 64 and still answers.
    auto long_text = embed_text(e, std::string(100, 'z'));
    ASSERT_TRUE(long_text.ok()) << text_model << ": " << long_text.error();
    auto empty = embed_text(e, "");
    // Text without tokens is an error, not an all-zero vector that would pass for a real
    // embedding.
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "AI error: empty token sequence");
  }
}

TEST(TokenIdsTest, keeps_the_first_ids_zero_extended) {
  std::vector<std::uint32_t> ids(100);
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  // This id is above the signed 32-bit maximum of 2147483647. Widening it through a signed 32-bit
  // type would give -294967296.
  ids[0] = 4'000'000'000u;
  const std::vector<std::int64_t> kept = token_ids_to_i64(ids, kMaxTextTokens);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept[0], 4'000'000'000);
  // The last kept id is 63, so the cut keeps the front of the list; keeping the tail would end in
  // 99.
  EXPECT_EQ(kept[63], 63);
  // A limit of 0 gives an empty list, and a list shorter than the limit comes back as it is,
  // without padding.
  EXPECT_TRUE(token_ids_to_i64(ids, 0).empty());
  EXPECT_EQ(token_ids_to_i64(std::vector<std::uint32_t>{7}, kMaxTextTokens),
            std::vector<std::int64_t>{7});
}

}  // namespace
}  // namespace vorn
