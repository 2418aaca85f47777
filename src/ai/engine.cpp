/*
 * Chooses execution providers, builds the two encoder sessions and carries out the steps around a
 * model run. Engine::create resolves the provider text to a list, probing in automatic mode, then
 * loads vision, text and tokenizer in that order and stops at the first failure. For an embedding,
 * data goes through make_tensor, run_session, select_embedding_output, first_embedding_row and
 * l2_normalize. Exceptions from the runtime's building, tensor and run calls are turned into
 * Result errors here; make_tensor and run_session leave the "AI error: " prefix to their callers.
 * These functions take no lock, so a caller sharing a session must hold its EncoderSession.
 */
#include "ai/engine.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "utils/logging.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// A row of the automatic mode's probe list. The order of the array is the order of preference,
// since Engine::create stops at the first row that passes.
struct AutoCandidate {
  std::string_view label;
  ExecutionProvider provider;
};
constexpr std::array<AutoCandidate, 2> kAutoCandidates = {
    AutoCandidate{"cuda", ExecutionProvider::kCuda},
    AutoCandidate{"directml", ExecutionProvider::kDirectMl}};

// Static storage matters here: builders receive this list as a span, which owns nothing.
constexpr std::array<ExecutionProvider, 1> kCpuList = {ExecutionProvider::kCpu};

// Appends one provider; false when the runtime cannot register it (no such provider in this
// build, no provider library, no device).
bool append_provider(Ort::SessionOptions& options, ExecutionProvider provider) {
  // Appending a provider reports failure by throwing, so the catch below turns an absent provider
  // into false and the build goes on with the rest of the list.
  try {
    switch (provider) {
      case ExecutionProvider::kCuda:
        options.AppendExecutionProvider_CUDA(OrtCUDAProviderOptions{});
        return true;
      case ExecutionProvider::kDirectMl:
        options.AppendExecutionProvider("DML", {});
        return true;
      case ExecutionProvider::kCpu:
        // Nothing is appended for the CPU, because ONNX Runtime puts its own CPU provider behind
        // the others; this entry only changes the memory setting.
        options.DisableCpuMemArena();
        return true;
    }
  } catch (const Ort::Exception&) {
  }
  return false;
}

// Tries a candidate for real: registration, model load and one run must all succeed. The session
// built here is dropped on return, so the winning candidate's vision model is loaded again by
// build_encoder.
bool probe_passes(const fs::path& vision_path, ExecutionProvider provider,
                  const SessionBuilder& build) {
  const std::array<ExecutionProvider, 1> list = {provider};
  Result<BuiltSession> built = build(vision_path, list);
  // A candidate whose provider did not register would run on the CPU and pass while its
  // label claimed the GPU.
  if (!built || std::find(built->registered.begin(), built->registered.end(), provider) ==
                    built->registered.end()) {
    return false;
  }
  // The tensor borrows this buffer, so it has to stay alive until run_session has returned.
  std::vector<float> zeros(kVisionInputSize, 0.0f);
  constexpr std::array<std::int64_t, 4> kShape = {1, 3, kVisionInputSide, kVisionInputSide};
  Result<Ort::Value> tensor = make_tensor(zeros, kShape);
  // run_session needs at least as many declared inputs as tensors; with one tensor here, a model
  // without inputs must be turned away first.
  if (!tensor || session_input_names(built->session).empty()) return false;
  return run_session(built->session, std::span(&*tensor, 1)).ok();
}

// One encoder session with the chosen list, else the CPU list; `role` is "vision" or "text".
Result<std::unique_ptr<EncoderSession>> build_encoder(const fs::path& path,
                                                      std::span<const ExecutionProvider> list,
                                                      std::string_view role,
                                                      const SessionBuilder& build) {
  // Only a failed build leads to the CPU retry. A provider that merely did not register still
  // gives a successful build, without the warning. The retry also happens when the list was
  // already the CPU list, so a missing model file is tried twice before the error is returned.
  Result<BuiltSession> built = build(path, list);
  if (!built) {
    log_warn(log_target::kAiEngine, "{} session build failed ({}) — falling back to CPU", role,
             built.error());
    built = build(path, kCpuList);
    if (!built) return ai_error(std::string(role) + ": " + built.error());
  }
  return std::make_unique<EncoderSession>(std::move(built->session));
}

// Lower-cases through ICU, so letters outside ASCII are handled too. toLower() without arguments
// follows the default locale.
std::string lower_unicode(std::string_view text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(lower);
  return lower;
}

// Shared body of both make_tensor overloads. This form of CreateTensor wraps the caller's buffer
// instead of copying it, and throws when the buffer is too small for the shape: {1, 3, 224, 224}
// needs 150528 elements.
template <class T>
Result<Ort::Value> tensor_over(std::span<T> data, std::span<const std::int64_t> shape) {
  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return Ort::Value::CreateTensor<T>(memory, data.data(), data.size(), shape.data(),
                                       shape.size());
  } catch (const Ort::Exception& e) {
    return make_error(e.what());
  }
}

}  // namespace

Error ai_error(std::string_view message) { return make_error("AI error: " + std::string(message)); }

// A text that matches none of the three names, "auto" and "GPU" included, ends in automatic mode
// instead of an error.
ProviderChoice choose_providers(std::string_view ai_provider) {
  if (ai_provider == "coreml") {
    return {false, {ExecutionProvider::kCpu}, "cpu", true};
  }
  if (ai_provider == "gpu") {
    // Both GPU providers go into one list without a probe, so the label stays "gpu" whichever of
    // them registers.
    return {false, {ExecutionProvider::kCuda, ExecutionProvider::kDirectMl}, "gpu", false};
  }
  if (ai_provider == "cpu") return {false, {ExecutionProvider::kCpu}, "cpu", false};
  return {true, {}, {}, false};
}

// For the list {kCuda, kDirectMl} on a machine where only DirectML registers, `registered` becomes
// {kDirectMl, kCpu}. probe_passes relies on this record to tell a GPU session from one that
// silently runs on the CPU.
Result<BuiltSession> build_session(const fs::path& model_path,
                                   std::span<const ExecutionProvider> providers) {
  Result<Ort::Env*> environment = ort_environment();
  if (!environment) return ai_error(environment.error());
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_BASIC);
    std::vector<ExecutionProvider> registered;
    for (const ExecutionProvider provider : providers) {
      if (append_provider(options, provider)) registered.push_back(provider);
    }
    // The error_code overload does not throw; a path that cannot be examined counts as not
    // existing.
    std::error_code error;
    if (!fs::exists(model_path, error)) {
      return ai_error("File at `" + model_path.string() + "` does not exist");
    }
    if (std::find(registered.begin(), registered.end(), ExecutionProvider::kCpu) ==
        registered.end()) {
      registered.push_back(ExecutionProvider::kCpu);  // always present behind the others
    }
    // The constructor reads and prepares the model, so a file that exists but cannot be loaded
    // throws here and is caught below.
    return BuiltSession{Ort::Session(**environment, model_path.c_str(), options),
                        std::move(registered)};
  } catch (const Ort::Exception& e) {
    return ai_error(e.what());
  }
}

Result<LoadedEngine> Engine::create(const fs::path& model_dir, std::string_view provider,
                                    const SessionBuilder& build) {
  const fs::path vision_path = model_dir / kVisionModelFileName;
  const fs::path text_path = model_dir / kTextModelFileName;
  const fs::path tokenizer_path = model_dir / kTokenizerFileName;

  ProviderChoice choice = choose_providers(provider);
  if (choice.coreml_fallback) {
    log_warn(log_target::kAiEngine,
             "CoreML backend unavailable on this platform — falling back to CPU");
  }
  if (choice.automatic) {
    // The CPU list is set before probing, so it stands when no candidate passes.
    choice.providers.assign(kCpuList.begin(), kCpuList.end());
    choice.label = "cpu";
    for (const AutoCandidate& candidate : kAutoCandidates) {
      if (probe_passes(vision_path, candidate.provider, build)) {
        // Only the winner is listed, so both encoders are built for the provider that passed, with
        // the CPU behind it.
        choice.providers = {candidate.provider};
        choice.label = candidate.label;
        break;
      }
    }
  }

  Result<std::unique_ptr<EncoderSession>> vision =
      build_encoder(vision_path, choice.providers, "vision", build);
  if (!vision) return std::move(vision).take_error();
  Result<std::unique_ptr<EncoderSession>> text =
      build_encoder(text_path, choice.providers, "text", build);
  if (!text) return std::move(text).take_error();
  Result<Tokenizer> tokenizer = Tokenizer::from_file(tokenizer_path);
  if (!tokenizer) return ai_error("tokenizer: " + tokenizer.error());

  return LoadedEngine{
      Engine{std::move(tokenizer).value(), std::move(*vision), std::move(*text)},
      std::move(choice.label)};
}

Result<LoadedEngine> load_engine(const fs::path& model_dir, std::string_view provider,
                                 std::span<const ModelFile> files, const SessionBuilder& build) {
  if (Result<void> verified = verify_model_files(model_dir, files); !verified) {
    return std::move(verified).take_error();
  }
  return Engine::create(model_dir, provider, build);
}

Result<Ort::Value> make_tensor(std::span<float> data, std::span<const std::int64_t> shape) {
  return tensor_over(data, shape);
}

Result<Ort::Value> make_tensor(std::span<std::int64_t> data, std::span<const std::int64_t> shape) {
  return tensor_over(data, shape);
}

std::vector<std::string> session_input_names(Ort::Session& session) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> names;
  const std::size_t count = session.GetInputCount();
  for (std::size_t i = 0; i < count; ++i) {
    // The runtime's string is freed at the end of this statement, so the name is copied into the
    // vector.
    names.emplace_back(session.GetInputNameAllocated(i, allocator).get());
  }
  return names;
}

// values[i] belongs to names[i], because outputs come back in the order they are requested;
// select_embedding_output depends on that pairing.
Result<SessionOutputs> run_session(Ort::Session& session, std::span<Ort::Value> inputs) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    const std::vector<std::string> input_names = session_input_names(session);
    SessionOutputs outputs;
    const std::size_t output_count = session.GetOutputCount();
    for (std::size_t i = 0; i < output_count; ++i) {
      outputs.names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    }
    // These pointers refer into the name strings, so they are collected only once both name
    // vectors are complete; a vector that grew later could move its strings.
    std::vector<const char*> input_ptrs;
    for (std::size_t i = 0; i < inputs.size(); ++i) input_ptrs.push_back(input_names[i].c_str());
    std::vector<const char*> output_ptrs;
    for (const std::string& name : outputs.names) output_ptrs.push_back(name.c_str());
    outputs.values = session.Run(Ort::RunOptions{nullptr}, input_ptrs.data(), inputs.data(),
                                 inputs.size(), output_ptrs.data(), output_ptrs.size());
    return outputs;
  } catch (const Ort::Exception& e) {
    return make_error(e.what());
  }
}

// Turns interleaved samples into planes. The green value of pixel 1 is read from rgb[4] and
// written to input[50176 + 1]; a sample of 255 becomes 0.5 when centred and 1 when doubled.
std::vector<float> vision_input_from_rgb(std::span<const std::uint8_t> rgb) {
  std::vector<float> input(kVisionInputSize, 0.0f);
  for (std::size_t pixel = 0; pixel < kVisionPlaneSize; ++pixel) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      // Written as (v / 255 + -0.5) doubled by adding it to itself, in 32-bit floats, so the
      // values match the encoder's reference preprocessing bit for bit.
      const float centred = static_cast<float>(rgb[pixel * 3 + channel]) / 255.0f + -0.5f;
      input[channel * kVisionPlaneSize + pixel] = centred + centred;
    }
  }
  return input;
}

Result<ModelOutput> select_embedding_output(const SessionOutputs& outputs) {
  if (outputs.values.empty()) return ai_error("model produced no outputs");
  // Index 0 stands unless a name matches. With the outputs "last_hidden_state" and "Pooler_Output"
  // the loop picks index 1.
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < outputs.names.size() && i < outputs.values.size(); ++i) {
    if (lower_unicode(outputs.names[i]).find("pooler") != std::string::npos) {
      chosen = i;
      break;
    }
  }
  const Ort::Value& value = outputs.values[chosen];
  try {
    if (!value.IsTensor()) return ai_error("unsupported output dtype: the output is not a tensor");
    const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
    ModelOutput output{info.GetShape(), {}};
    const std::size_t count = info.GetElementCount();
    switch (info.GetElementType()) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
        const float* data = value.GetTensorData<float>();
        // The data belongs to the runtime's value, so it is copied to let the result outlive the
        // session outputs.
        output.values.assign(data, data + count);
        return output;
      }
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
        const Ort::Float16_t* data = value.GetTensorData<Ort::Float16_t>();
        output.values.reserve(count);
        for (std::size_t i = 0; i < count; ++i) output.values.push_back(data[i].ToFloat());
        return output;
      }
      default:
        return ai_error("unsupported output dtype: tensor element type " +
                        std::to_string(static_cast<int>(info.GetElementType())) +
                        " is neither float32 nor float16");
    }
  } catch (const Ort::Exception& e) {
    return ai_error(std::string("unsupported output dtype: ") + e.what());
  }
}

// For dims {1, 50, 768} with 38400 values the result is the first 768.
std::vector<float> first_embedding_row(const ModelOutput& output) {
  if (output.dims.empty()) return {};
  // A negative dimension is clamped before the cast; -1 would otherwise become a huge unsigned
  // length and select every value.
  const std::int64_t last = std::max<std::int64_t>(output.dims.back(), 0);
  const std::size_t length = std::min(output.values.size(), static_cast<std::size_t>(last));
  return {output.values.begin(), output.values.begin() + static_cast<std::ptrdiff_t>(length)};
}

// The vector {3, 4} sums to 25, has norm 5 and becomes {0.6, 0.8}. An empty span leaves the sum at
// negative zero, whose root fails the threshold test, so nothing is divided.
void l2_normalize(std::span<float> vector) {
  float sum = -0.0f;
  for (const float element : vector) sum += element * element;
  const float norm = std::sqrt(sum);
  if (!(norm > 1e-8f)) return;  // also true for NaN
  for (float& element : vector) element /= norm;
}

}  // namespace vorn
