// The loaded AI engine: the text tokenizer and one ONNX Runtime session for each encoder, the
// choice of execution providers behind them, and the pure steps shared by the image and text
// embeddings (input normalisation, output selection, L2 normalisation).
//
// Every error is an "AI error: {}" text (the engine loader's verification errors are "model
// error: {}"), ready for the log and the model status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_files.h"
#include "ai/ort_runtime.h"
#include "ai/tokenizer/tokenizer.h"
#include "utils/mutex.h"
#include "utils/result.h"

namespace vorn {

// "AI error: " + message.
Error ai_error(std::string_view message);

enum class ExecutionProvider { kCuda, kDirectMl, kCpu };

// What an `ai_provider` text (compared byte for byte) asks for: a fixed provider list with its
// backend label, or automatic mode, which probes the candidates "cuda" then "directml" and
// falls back to the CPU list with the label "cpu".
struct ProviderChoice {
  bool automatic = false;
  std::vector<ExecutionProvider> providers;  // fixed list; empty in automatic mode
  std::string label;                         // fixed label; empty in automatic mode
  bool coreml_fallback = false;              // "coreml": warn that it falls back to the CPU
};
ProviderChoice choose_providers(std::string_view ai_provider);

// A session and the providers of its list that were actually registered (CPU is always there).
struct BuiltSession {
  Ort::Session session;
  std::vector<ExecutionProvider> registered;
};

// Builds one session from the model file with graph optimisation level basic and the
// providers in list order. CUDA and DirectML are appended with their default options; one
// that cannot be registered is skipped without a log line and left out of `registered`. The
// CPU entry switches the CPU memory arena off. Fails with "File at `{}` does not exist" when
// nothing is at model_path, or with the runtime's message (loading the runtime included).
Result<BuiltSession> build_session(const std::filesystem::path& model_path,
                                   std::span<const ExecutionProvider> providers);

// The session builder an engine is constructed with; tests replace it to shape registration.
using SessionBuilder = std::function<Result<BuiltSession>(const std::filesystem::path&,
                                                          std::span<const ExecutionProvider>)>;

// One encoder session behind its own lock. The lock carries no failure mark: a holder that
// failed leaves it usable.
class EncoderSession {
 public:
  explicit EncoderSession(Ort::Session session) : session_(std::move(session)) {}

  // Runs fn(Ort::Session&) with exclusive use of the session and returns its result.
  template <class Fn>
  auto with_session(Fn&& fn) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return std::forward<Fn>(fn)(session_);
  }

 private:
  Mutex mutex_;
  Ort::Session session_ GUARDED_BY(mutex_);
};

struct LoadedEngine;

struct Engine {
  // Constructs the engine from model_dir's three files for the `provider` text: provider
  // choice (automatic mode probes each candidate with a zero image and takes the first whose
  // provider was registered and whose run succeeded), then the vision session, the text
  // session, each falling back to the CPU list on its own with a warning, then the tokenizer.
  // Errors: "vision: {}", "text: {}" (each holding the CPU attempt's error text) and
  // "tokenizer: {}". Slow: up to three loads of the vision model.
  static Result<LoadedEngine> create(const std::filesystem::path& model_dir,
                                     std::string_view provider,
                                     const SessionBuilder& build = build_session);

  Tokenizer tokenizer;  // read-only, used without a lock
  std::unique_ptr<EncoderSession> vision_session;
  std::unique_ptr<EncoderSession> text_session;
};

// An engine with the label of the backend chosen for it ("cuda", "directml", "gpu" or
// "cpu"); a session's CPU fallback does not change the label.
struct LoadedEngine {
  Engine engine;
  std::string backend;
};

// The engine loader's construction: verifies every row of `files` in model_dir first
// (verify_model_files: every file's whole content hashed again) and refuses with
// "model error: {name}: {verification error}" at the first failure, so a partial or damaged
// file never reaches ONNX Runtime; then Engine::create.
Result<LoadedEngine> load_engine(const std::filesystem::path& model_dir,
                                 std::string_view provider,
                                 std::span<const ModelFile> files = MODEL_FILES,
                                 const SessionBuilder& build = build_session);

// --- Running sessions -----------------------------------------------------------------------

// A tensor over caller-owned data, which must outlive every run that uses it. Fails with the
// runtime's message.
Result<Ort::Value> make_tensor(std::span<float> data, std::span<const std::int64_t> shape);
Result<Ort::Value> make_tensor(std::span<std::int64_t> data, std::span<const std::int64_t> shape);

// The outputs of one run, in the model's declared order.
struct SessionOutputs {
  std::vector<std::string> names;
  std::vector<Ort::Value> values;
};

// The names the session declares for its inputs, in order.
std::vector<std::string> session_input_names(Ort::Session& session);

// Runs the session with inputs[i] bound by name to the i-th declared input and every declared
// output requested. Fails with the runtime's message (no prefix).
// REQUIRES: inputs.size() <= the number of declared inputs.
Result<SessionOutputs> run_session(Ort::Session& session, std::span<Ort::Value> inputs);

// --- Embedding steps ------------------------------------------------------------------------

inline constexpr int kVisionInputSide = 224;
inline constexpr std::size_t kVisionPlaneSize = 224 * 224;
inline constexpr std::size_t kVisionInputSize = 3 * kVisionPlaneSize;

// The vision input [1, 3, 224, 224] of an interleaved 8-bit RGB image of 224 x 224 pixels:
// planar (all red, then green, then blue, each row by row), every value v as
// (v / 255 - 0.5) * 2 in 32-bit floats, so 0 gives -1 and 255 gives 1.
// REQUIRES: rgb.size() == kVisionInputSize.
std::vector<float> vision_input_from_rgb(std::span<const std::uint8_t> rgb);

// The chosen output's dimensions and its values as 32-bit floats in storage order.
struct ModelOutput {
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

// The first output whose name, lower-cased, contains "pooler", else the first output; 16-bit
// float values are widened exactly. Errors: "model produced no outputs", "unsupported output
// dtype: {}".
Result<ModelOutput> select_embedding_output(const SessionOutputs& outputs);

// The first row of the output: the first min(value count, last dimension) values; empty when
// the output has no dimensions. Of an output [1, n, d] this is the first token's d values.
std::vector<float> first_embedding_row(const ModelOutput& output);

// Divides every element by the Euclidean norm (accumulated in 32-bit floats in index order)
// when that norm is above the float nearest to 1e-8; a zero, tiny or NaN norm leaves the
// vector unchanged.
void l2_normalize(std::span<float> vector);

}  // namespace vorn
