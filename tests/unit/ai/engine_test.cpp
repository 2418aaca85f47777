/*
 * Follows the AI engine from a provider setting to two ONNX Runtime sessions, and from raw pixels
 * or token ids to a selected and normalised embedding. Engine::create picks the providers, in
 * automatic mode by probing them with the vision model, then builds the vision and text sessions
 * and loads the tokenizer; load_engine checks the files before any of that. The engine tests share
 * a temporary model folder and can swap in a session builder that records its calls and pretends
 * that providers exist or fail. The output tests skip the engine and run generated models directly
 * on CPU sessions.
 */
#include "ai/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "utils/logging.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using EP = ExecutionProvider;

const fs::path kFixtures = VORN_TEST_MODEL_FIXTURES;

// Has to run before the first session is built. The final 0 keeps a path that the environment
// already sets.
void use_test_runtime() { ::setenv("ORT_DYLIB_PATH", VORN_TEST_ORT_LIBRARY, 0); }

// The log lines written while `body` runs, oldest first.
template <class Body>
std::vector<std::string> lines_logged_by(Body&& body) {
  // The capture must exist before the body runs, and its lines are copied out before it goes away.
  const test::LogCapture log;
  body();
  return log.lines();
}

// A model folder holding copies of the generated encoders and tokenizer.
class EngineTest : public ::testing::Test {
 protected:
  // Works on copies in a fresh folder, so a test may delete or damage model files without touching
  // the shared fixtures. One test also calls this by hand to get a complete folder again.
  void SetUp() override {
    use_test_runtime();
    dir_ = fs::temp_directory_path() / ("vorn-engine-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    for (std::string_view name : {kVisionModelFileName, kTextModelFileName, kTokenizerFileName}) {
      fs::copy_file(kFixtures / name, dir_ / name);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds real CPU sessions but reports the requested providers as registered unless
  // `unregistered` names them, and fails the lists that `fails` accepts; records every call.
  SessionBuilder pretend_builder(std::function<bool(const fs::path&, std::vector<EP>)> fails,
                                 std::vector<EP> unregistered = {}) {
    // The two rules are copied into the builder, but calls_ is reached through this, so the
    // builder must not outlive the fixture.
    return [this, fails, unregistered](const fs::path& path, std::span<const EP> list) {
      std::vector<EP> requested(list.begin(), list.end());
      // Recorded before the failure is decided, so attempts that fail are in the list too.
      calls_.emplace_back(path.filename().string(), requested);
      if (fails(path, requested)) return Result<BuiltSession>(ai_error("pretend failure"));
      // The session runs on the CPU whatever was asked for; just the reported provider list is
      // made up, so no GPU is needed.
      Result<BuiltSession> built = build_session(path, std::array{EP::kCpu});
      if (built) {
        // With {kCuda} requested and {kCuda} unregistered the list becomes empty: the build
        // succeeds, yet no requested provider took hold.
        std::erase_if(requested, [&](EP p) {
          return std::find(unregistered.begin(), unregistered.end(), p) != unregistered.end();
        });
        built->registered = requested;
      }
      return built;
    };
  }

  fs::path dir_;
  // One entry per builder call, in order: the model's file name and the provider list asked for.
  std::vector<std::pair<std::string, std::vector<EP>>> calls_;
};

TEST(ProviderChoiceTest, maps_each_setting_text_to_its_list_and_label) {
  struct Case {
    std::string_view text;
    bool automatic;
    std::vector<EP> providers;
    std::string_view label;
    bool coreml;
  };
  // The match is exact and case-sensitive: "GPU" and "Cpu" count as unknown and mean automatic, as
  // does the empty text. Automatic choices carry no list or label, since probing has yet to decide
  // them. "coreml" differs from "cpu" only in its flag.
  const Case cases[] = {
      {"auto", true, {}, "", false},
      {"", true, {}, "", false},
      {"GPU", true, {}, "", false},
      {"Cpu", true, {}, "", false},
      {"directml", true, {}, "", false},
      {"gpu", false, {EP::kCuda, EP::kDirectMl}, "gpu", false},
      {"cpu", false, {EP::kCpu}, "cpu", false},
      {"coreml", false, {EP::kCpu}, "cpu", true},
  };
  for (const Case& c : cases) {
    const ProviderChoice choice = choose_providers(c.text);
    EXPECT_EQ(choice.automatic, c.automatic) << c.text;
    EXPECT_EQ(choice.providers, c.providers) << c.text;
    EXPECT_EQ(choice.label, c.label) << c.text;
    EXPECT_EQ(choice.coreml_fallback, c.coreml) << c.text;
  }
}

TEST_F(EngineTest, real_runtime_labels_what_the_sessions_actually_run_on) {
  // No GPU provider registers on this machine: automatic mode must not claim CUDA.
  for (const auto& [text, label] : std::vector<std::pair<std::string, std::string>>{
           {"auto", "cpu"}, {"gpu", "gpu"}, {"cpu", "cpu"}, {"coreml", "cpu"}}) {
    Result<LoadedEngine> loaded = Engine::create(dir_, text);
    ASSERT_TRUE(loaded.ok()) << text << ": " << loaded.error();
    // The explicit setting "gpu" keeps its own label even when the sessions end up on the CPU.
    // Under "auto" the label follows what a probe has shown, here "cpu".
    EXPECT_EQ(loaded->backend, label) << text;
    ASSERT_NE(loaded->engine.vision_session, nullptr);
    ASSERT_NE(loaded->engine.text_session, nullptr);
  }
}

TEST_F(EngineTest, probe_passes_only_for_a_registered_provider) {
  // CUDA "runs" but did not register: it would run on the CPU, so DirectML wins.
  const auto builder = pretend_builder([](auto&&, auto&&) { return false; }, {EP::kCuda});
  Result<LoadedEngine> loaded = Engine::create(dir_, "auto", builder);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->backend, "directml");
  // Probing uses the vision model alone, and a probe's session is not kept: the DirectML vision
  // session is built a second time for use.
  const std::vector<std::pair<std::string, std::vector<EP>>> expected = {
      {"vision_model_int8.onnx", {EP::kCuda}},      // probe
      {"vision_model_int8.onnx", {EP::kDirectMl}},  // probe
      {"vision_model_int8.onnx", {EP::kDirectMl}},
      {"text_model_int8.onnx", {EP::kDirectMl}}};
  EXPECT_EQ(calls_, expected);
}

TEST_F(EngineTest, automatic_mode_takes_the_first_passing_candidate_untried_rest) {
  const auto builder = pretend_builder([](auto&&, auto&&) { return false; });
  // An unknown setting text behaves like "auto".
  Result<LoadedEngine> loaded = Engine::create(dir_, "something else", builder);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->backend, "cuda");
  // One CUDA probe, then the vision and the text session. DirectML does not appear, because
  // probing stops at the first pass.
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[2].second, std::vector<EP>{EP::kCuda});
}

TEST_F(EngineTest, no_passing_probe_falls_back_to_cpu_without_a_log_line) {
  // Every provider list other than the CPU alone fails here, so each probe fails and both real
  // sessions still succeed.
  const auto builder = pretend_builder(
      [](const fs::path&, const std::vector<EP>& list) { return list != std::vector{EP::kCpu}; });
  // The optional lets the result be assigned inside the logged body and read after it.
  std::optional<Result<LoadedEngine>> loaded;
  const auto lines = lines_logged_by([&] { loaded = Engine::create(dir_, "auto", builder); });
  ASSERT_TRUE(loaded->ok()) << loaded->error();
  EXPECT_EQ((*loaded)->backend, "cpu");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(EngineTest, each_session_falls_back_to_cpu_on_its_own_and_keeps_the_label) {
  // The failure hits only the text model on CUDA. The calls are the vision probe, the vision
  // session, the text session on CUDA, which fails, and the text session on the CPU.
  const auto builder = pretend_builder([](const fs::path& path, const std::vector<EP>& list) {
    return path.filename() == kTextModelFileName && list == std::vector{EP::kCuda};
  });
  std::optional<Result<LoadedEngine>> loaded;
  const auto lines = lines_logged_by([&] { loaded = Engine::create(dir_, "auto", builder); });
  ASSERT_TRUE(loaded->ok()) << loaded->error();
  // The label comes from the provider choice and stays "cuda", although the text session now runs
  // on the CPU.
  EXPECT_EQ((*loaded)->backend, "cuda");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN] vorn::ai::engine: text session build failed (AI error: pretend "
                          "failure) — falling back to CPU"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(calls_.back().second, std::vector{EP::kCpu});
}

TEST_F(EngineTest, coreml_warns_once_and_runs_on_cpu) {
  std::optional<Result<LoadedEngine>> loaded;
  const auto lines = lines_logged_by([&] { loaded = Engine::create(dir_, "coreml"); });
  ASSERT_TRUE(loaded->ok()) << loaded->error();
  EXPECT_EQ((*loaded)->backend, "cpu");
  // One warning covers the whole engine, not one for each of its two sessions.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(
                "vorn::ai::engine: CoreML backend unavailable on this platform — falling back to CPU"),
            std::string::npos);
}

TEST_F(EngineTest, missing_or_broken_files_name_the_failing_step) {
  struct Case {
    std::string_view remove;      // file taken out of the folder
    bool garbage_vision;          // vision file replaced by a non-model
    std::string expected_prefix;  // of the error
    std::size_t warnings;
  };
  // "AI error: " appears twice for the encoders because the step's name is put before an error
  // that already has its own prefix. A bad encoder logs one warning, a missing tokenizer none.
  const Case cases[] = {
      {kVisionModelFileName, false, "AI error: vision: AI error: File at `", 1},
      {kTextModelFileName, false, "AI error: text: AI error: File at `", 1},
      {kTokenizerFileName, false, "AI error: tokenizer: ", 0},
      {"", true, "AI error: vision: AI error: ", 1},
  };
  for (const Case& c : cases) {
    // Removes the previous round's folder before SetUp picks a new name; the last folder is left
    // to the framework's own TearDown.
    TearDown();  // a fresh, complete model folder per case
    SetUp();
    if (!c.remove.empty()) fs::remove(dir_ / c.remove);
    if (c.garbage_vision) {
      // SetUp has already put a good model there, so the copy must be told to overwrite it.
      fs::copy_file(kFixtures / "garbage.onnx", dir_ / kVisionModelFileName,
                    fs::copy_options::overwrite_existing);
    }
    std::optional<Result<LoadedEngine>> loaded;
    const auto lines = lines_logged_by([&] { loaded = Engine::create(dir_, "cpu"); });
    ASSERT_FALSE(loaded->ok()) << c.remove;
    EXPECT_TRUE(loaded->error().starts_with(c.expected_prefix)) << loaded->error();
    // Only the missing encoders are held to this exact ending with the full path; for the
    // tokenizer the prefix is enough.
    if (!c.remove.empty() && c.remove != kTokenizerFileName) {
      EXPECT_TRUE(loaded->error().ends_with(
          "File at `" + (dir_ / c.remove).string() + "` does not exist"))
          << loaded->error();
    }
    EXPECT_EQ(lines.size(), c.warnings) << loaded->error();
  }
}

TEST_F(EngineTest, loader_refuses_unverified_files_before_the_runtime_sees_them) {
  // Sizes are taken from the intact copies before anything is damaged, so the list describes the
  // good files.
  std::vector<ModelFile> files;
  for (std::string_view name : {kVisionModelFileName, kTextModelFileName, kTokenizerFileName}) {
    files.push_back({std::string(name), "", "", fs::file_size(dir_ / name)});
  }
  const auto builder = pretend_builder([](auto&&, auto&&) { return false; });

  std::vector<ModelFile> damaged = files;
  // Entry 1 is the text model. Its size still matches, so the refusal must come from comparing the
  // hash.
  damaged[1].sha256 = std::string(64, '0');
  Result<LoadedEngine> refused = load_engine(dir_, "cpu", damaged, builder);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("model error: text_model_int8.onnx: expected 0000"))
      << refused.error();
  // No builder call was recorded, not even for the vision model listed before the damaged entry:
  // the files are checked before any session is built.
  EXPECT_TRUE(calls_.empty());

  // A single missing byte is enough to be refused, and the message gives both sizes.
  fs::resize_file(dir_ / kVisionModelFileName, files[0].size - 1);  // a partial download
  refused = load_engine(dir_, "cpu", files, builder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "model error: vision_model_int8.onnx: size mismatch: expected " +
                                 std::to_string(files[0].size) + ", got " +
                                 std::to_string(files[0].size - 1));
  EXPECT_TRUE(calls_.empty());

  // With the full file back, the same list passes: the files are checked again at each call, and
  // an earlier refusal is not remembered.
  fs::copy_file(kFixtures / kVisionModelFileName, dir_ / kVisionModelFileName,
                fs::copy_options::overwrite_existing);
  Result<LoadedEngine> loaded = load_engine(dir_, "cpu", files, builder);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->backend, "cpu");
}

// Runs a generated vision model on a uniform grey image and selects its embedding output.
Result<ModelOutput> run_vision_fixture(std::string_view name, std::uint8_t grey) {
  use_test_runtime();
  Result<BuiltSession> built = build_session(kFixtures / name, std::array{EP::kCpu});
  if (!built) return std::move(built).take_error();
  // A uniform image gives every input value the same number, which is then also the mean that the
  // fixture multiplies: grey 255 becomes 1, 0 becomes -1, and 128 about 0.0039.
  std::vector<float> input =
      vision_input_from_rgb(std::vector<std::uint8_t>(kVisionInputSize, grey));
  // One image, three channels, 224 rows and 224 columns: 150528 values, the same as the input's
  // length.
  const std::array<std::int64_t, 4> shape = {1, 3, 224, 224};
  Result<Ort::Value> tensor = make_tensor(input, shape);
  if (!tensor) return std::move(tensor).take_error();
  Result<SessionOutputs> outputs = run_session(built->session, std::span(&*tensor, 1));
  if (!outputs) return std::move(outputs).take_error();
  return select_embedding_output(*outputs);
}

TEST(EmbeddingOutputTest, pooler_named_output_wins_in_any_case_and_any_position) {
  Result<ModelOutput> output = run_vision_fixture("vision_model_int8.onnx", 255);  // mean 1
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->dims, (std::vector<std::int64_t>{1, 8}));
  // With a mean of 1 the output is [1..8] itself. Selection returns the model's raw values;
  // normalising is a separate step.
  EXPECT_EQ(output->values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(EmbeddingOutputTest, half_precision_output_is_widened) {
  Result<ModelOutput> output = run_vision_fixture("vision_fp16.onnx", 0);  // mean -1
  ASSERT_TRUE(output.ok()) << output.error();
  // Small whole numbers have an exact half-precision form, so widening them must give exact floats
  // and no tolerance is needed.
  EXPECT_EQ(output->values, (std::vector<float>{-1, -2, -3, -4, -5, -6, -7, -8}));
}

TEST(EmbeddingOutputTest, token_sequence_output_is_cut_to_its_first_row) {
  Result<ModelOutput> output = run_vision_fixture("vision_hidden.onnx", 128);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->dims, (std::vector<std::int64_t>{1, 196, 768}));
  // The last dimension, 768, is the row width, so the values of the first of the 196 tokens are
  // kept.
  const std::vector<float> row = first_embedding_row(*output);
  ASSERT_EQ(row.size(), 768u);
  for (std::size_t d = 0; d < row.size(); ++d) {
    ASSERT_EQ(row[d], static_cast<float>(d) / 1000.0f) << d;
  }
  // Without dimensions there is no row width, so the result is empty even though values exist.
  EXPECT_TRUE(first_embedding_row({{}, {1, 2, 3}}).empty());
  // The shape promises 5 values but just 3 are there; the row ends with the data and does not read
  // past it.
  EXPECT_EQ(first_embedding_row({{1, 5}, {1, 2, 3}}), (std::vector<float>{1, 2, 3}));
}

TEST(EmbeddingOutputTest, unusable_outputs_are_errors) {
  Result<ModelOutput> integer = run_vision_fixture("vision_int.onnx", 0);
  ASSERT_FALSE(integer.ok());
  EXPECT_TRUE(integer.error().starts_with("AI error: unsupported output dtype: "))
      << integer.error();
  // An empty output list must give an error, as there is no first output to fall back on.
  Result<ModelOutput> none = select_embedding_output(SessionOutputs{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "AI error: model produced no outputs");
}

TEST(TextSessionTest, runs_with_and_without_an_attention_mask) {
  use_test_runtime();
  for (const auto& [name, inputs] : std::vector<std::pair<std::string, std::size_t>>{
           {"text_model_int8.onnx", 2}, {"text_ids_only.onnx", 1}}) {
    Result<BuiltSession> built = build_session(kFixtures / name, std::array{EP::kCpu});
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_EQ(session_input_names(built->session).size(), inputs) << name;
    // The last id does not fit in a signed 32-bit integer, so the ids must reach the model as
    // 64-bit values.
    std::vector<std::int64_t> ids = {1, 2, 4'000'000'000};
    std::vector<std::int64_t> mask(ids.size(), 1);
    const std::array<std::int64_t, 2> shape = {1, 3};
    // Ort::Value can be moved but not copied, so the list is filled by push_back and not from an
    // initializer list.
    std::vector<Ort::Value> tensors;
    tensors.push_back(std::move(make_tensor(ids, shape).value()));
    // The second tensor is passed only to the model that declares two inputs; the number of
    // tensors has to match the model's inputs.
    if (inputs == 2) tensors.push_back(std::move(make_tensor(mask, shape).value()));
    Result<SessionOutputs> outputs = run_session(built->session, tensors);
    ASSERT_TRUE(outputs.ok()) << outputs.error();
    Result<ModelOutput> output = select_embedding_output(*outputs);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(output->dims, (std::vector<std::int64_t>{1, 8})) << name;
    // The first value is the sum of the ids, 1 + 2 + 4000000000. Floats of this size are 256
    // apart, so the comparison is for a float near that sum and not for its last digits.
    EXPECT_FLOAT_EQ(output->values[0], 4'000'000'003.0f) << name;
  }
}

TEST(EmbeddingStepsTest, l2_normalize_edge_cases) {
  // The length of {3, 4} is 5, which gives 3 / 5 and 4 / 5.
  std::vector<float> v = {3, 4};
  l2_normalize(v);
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));

  // These stay unchanged because their length is not above the threshold: zero for the first
  // three, exactly 1e-8 for the fourth, and NaN for the last, where any greater-than comparison is
  // false.
  for (std::vector<float> unchanged : std::vector<std::vector<float>>{
           {}, {0, 0, 0}, {-0.0f}, {1e-8f}, {std::numeric_limits<float>::quiet_NaN(), 1}}) {
    const std::vector<float> before = unchanged;
    l2_normalize(unchanged);
    ASSERT_EQ(unchanged.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Bytes are compared because == would not do: it holds -0.0 equal to 0.0, and NaN unequal to
      // itself.
      EXPECT_TRUE(std::memcmp(&unchanged[i], &before[i], sizeof(float)) == 0) << i;
    }
  }
  // The norm of {1e-8} is exactly the threshold (checked here), which is not above it.
  const float tiny = 1e-8f;
  ASSERT_EQ(std::sqrt(-0.0f + tiny * tiny), 1e-8f);

  // The next float above the threshold is already normalised; a single value divided by its own
  // length gives 1.
  std::vector<float> just_above = {std::nextafter(1e-8f, 1.0f)};
  l2_normalize(just_above);
  EXPECT_EQ(just_above[0], 1.0f);
}

TEST(EmbeddingStepsTest, pixels_map_to_minus_one_to_one_in_planar_order) {
  std::vector<std::uint8_t> rgb(kVisionInputSize, 0);
  // The pixel number is 7 * 224 + 5 = 1573. Its bytes sit together at 4719 to 4721 in the
  // interleaved source, but at 1573, 51749 and 101925 in the planar input.
  const std::size_t x = 5, y = 7, pixel = y * 224 + x;
  rgb[pixel * 3 + 0] = 255;
  rgb[pixel * 3 + 1] = 128;
  rgb[pixel * 3 + 2] = 0;
  const std::vector<float> input = vision_input_from_rgb(rgb);
  ASSERT_EQ(input.size(), 150'528u);
  EXPECT_EQ(input[0 * 50'176 + y * 224 + x], 1.0f);
  EXPECT_NEAR(input[1 * 50'176 + y * 224 + x], 0.0039f, 1e-4f);
  EXPECT_EQ(input[2 * 50'176 + y * 224 + x], -1.0f);
  // The first pixel of the green plane is still black, so the 128 went to its own position and not
  // to the start of the plane.
  EXPECT_EQ(input[1 * 50'176], -1.0f);
  // Just the red and green samples differ from the background; the blue one is 0 and maps to -1
  // like the rest. A stray write elsewhere would change this count.
  EXPECT_EQ(std::count(input.begin(), input.end(), -1.0f), 150'528 - 2);
}

}  // namespace
}  // namespace vorn
