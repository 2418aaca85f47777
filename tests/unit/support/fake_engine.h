// An engine without encoder sessions, for code under test that embeds through injected
// encoders, and encoders that answer from tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ai/engine_slot.h"
#include "ai/tokenizer/tokenizer.h"

namespace vorn::test {

inline Engine fake_engine() {
  auto tokenizer =
      Tokenizer::from_file(std::filesystem::path(VORN_TEST_MODEL_FIXTURES) / "tokenizer.json");
  return Engine{std::move(tokenizer).value(), nullptr, nullptr};
}

inline void load_fake_engine(EngineSlot& slot, std::string provider = "auto") {
  slot.lock().replace(fake_engine(), std::move(provider));
}

// The generated tiny encoders, on the CPU, copied into `model_dir` under the engine's file
// names. Their text embedding of any text is [1..8] / |[1..8]|.
inline void load_tiny_engine(EngineSlot& slot, const std::filesystem::path& model_dir) {
  ::setenv("ORT_DYLIB_PATH", VORN_TEST_ORT_LIBRARY, 0);
  const std::filesystem::path fixtures = VORN_TEST_MODEL_FIXTURES;
  std::filesystem::create_directories(model_dir);
  for (std::string_view name : {kVisionModelFileName, kTextModelFileName, kTokenizerFileName}) {
    std::filesystem::copy_file(fixtures / name, model_dir / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  auto loaded = Engine::create(model_dir, "cpu");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  slot.lock().replace(std::move(loaded->engine), "cpu");
}

// Embeddings by path or text; anything not in the table fails with "AI error: no such input:
// KEY". Counts its calls. Thread-safe.
class FakeEncoder {
 public:
  void set(const std::string& key, std::vector<float> embedding) {
    std::lock_guard lock(mutex_);
    table_[key] = std::move(embedding);
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Result<std::vector<float>> embed(const std::string& key) {
    std::lock_guard lock(mutex_);
    ++calls_;
    auto found = table_.find(key);
    if (found == table_.end()) return make_error("AI error: no such input: " + key);
    return found->second;
  }
  ImageEncoder image() {
    return [this](Engine&, const std::filesystem::path& path) { return embed(path.string()); };
  }
  TextEncoder text() {
    return [this](Engine&, std::string_view text) { return embed(std::string(text)); };
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<float>> table_;
  int calls_ = 0;
};

}  // namespace vorn::test
