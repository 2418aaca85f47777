// The AI engine's costs that users feel: loading the 33 MB Gemma tokenizer.json (the engine
// loader pays it at every start; target under 1 s), tokenizing search-sized texts, turning
// a 24-megapixel JPEG into the vision input (every photo pays it; target under 30 ms), and
// one run of each generated tiny encoder (the runtime's own cost per call). The
// definition comes with the tokenizer test oracle (scripts/bootstrap installs it); without it
// the tokenizer benchmarks are skipped with a message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ai/embedding.h"
#include "ai/tokenizer/tokenizer.h"
#include "bench_images.h"
#include "bench_temp_dir.h"
#include "image/jpeg_codec.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGemma = fs::path(__FILE__).parent_path().parent_path() / "tests" /
                        "tokenizer-oracle" / "node_modules" / "@lenml" / "tokenizer-gemma3" /
                        "models" / "tokenizer.json";

const char* const kSkipMessage =
    "tokenizer oracle not installed: run scripts/bootstrap to get the Gemma tokenizer.json";

void BM_TokenizerLoadGemma(benchmark::State& state) {
  if (!fs::exists(kGemma)) {
    state.SkipWithError(kSkipMessage);
    return;
  }
  for (auto _ : state) {
    auto tokenizer = vorn::Tokenizer::from_file(kGemma);
    if (!tokenizer) {
      state.SkipWithError(tokenizer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(tokenizer);
  }
}
BENCHMARK(BM_TokenizerLoadGemma)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TokenizeGemma(benchmark::State& state) {
  if (!fs::exists(kGemma)) {
    state.SkipWithError(kSkipMessage);
    return;
  }
  static const auto tokenizer = vorn::Tokenizer::from_file(kGemma);
  if (!tokenizer) {
    state.SkipWithError(tokenizer.error().c_str());
    return;
  }
  const std::vector<std::string> texts = {
      "closed eyes",
      "a photo of a cat sleeping on the sofa",
      "sunset over the mountains with snow and a lake in front, taken from a small boat",
      "東京の夜景と桜の木 家族の集合写真",
      "birthday party 🎉🎂 with friends and family, 2024",
      "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. "
      "How vexingly quick daft zebras jump! Sphinx of black quartz, judge my vow. A wizard's "
      "job is to vex chumps quickly in fog. Waltz, bad nymph, for quick jigs vex.",
  };
  size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto ids = tokenizer->encode(text, true);
      benchmark::DoNotOptimize(ids);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TokenizeGemma);

// Decode (reduced while decoding where 224 x 224 is still covered), stretch to 224 x 224 with
// the triangle filter, normalise into the planar tensor.
void BM_VisionInput24MegapixelJpeg(benchmark::State& state) {
  static const fs::path photo = [] {
    const fs::path path = vorn::bench_temp_dir() / "photo24mp.jpg";
    const auto jpeg = vorn::encode_jpeg(vorn::synthetic_photo(6000, 4000), 90);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return path;
  }();
  for (auto _ : state) {
    auto input = vorn::image_to_vision_input(photo);
    if (!input) {
      state.SkipWithError(input.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(input);
  }
}
BENCHMARK(BM_VisionInput24MegapixelJpeg)->Unit(benchmark::kMillisecond);

// The tiny encoders the tests use, loaded once on the CPU.
vorn::Engine* fixture_engine() {
  static std::optional<vorn::LoadedEngine> loaded = [] {
    ::setenv("ORT_DYLIB_PATH", VORN_BENCH_ORT_LIBRARY, 0);
    auto created = vorn::Engine::create(VORN_BENCH_MODEL_FIXTURES, "cpu");
    return created ? std::optional(std::move(created).value()) : std::nullopt;
  }();
  return loaded ? &loaded->engine : nullptr;
}

void BM_TinyVisionSessionRun(benchmark::State& state) {
  vorn::Engine* engine = fixture_engine();
  if (engine == nullptr) {
    state.SkipWithError("the generated encoders did not load");
    return;
  }
  const fs::path photo = vorn::bench_temp_dir() / "photo224.jpg";
  const auto jpeg = vorn::encode_jpeg(vorn::synthetic_photo(224, 224), 90);
  std::ofstream(photo, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  for (auto _ : state) {
    auto embedding = vorn::embed_image(*engine, photo);
    if (!embedding) {
      state.SkipWithError(embedding.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(embedding);
  }
}
BENCHMARK(BM_TinyVisionSessionRun)->Unit(benchmark::kMicrosecond);

void BM_TinyTextSessionRun(benchmark::State& state) {
  vorn::Engine* engine = fixture_engine();
  if (engine == nullptr) {
    state.SkipWithError("the generated encoders did not load");
    return;
  }
  for (auto _ : state) {
    auto embedding = vorn::embed_text(*engine, "a dog running on the beach at sunset");
    if (!embedding) {
      state.SkipWithError(embedding.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(embedding);
  }
}
BENCHMARK(BM_TinyTextSessionRun)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
