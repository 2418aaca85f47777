// Image and text embeddings: one photo or one short text turned into a unit-length vector with
// the engine's encoders. Two embeddings compare by their plain dot product.
//
// Every error is an "AI error: {}" text (engine.h). Nothing is logged here; callers log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "ai/engine.h"
#include "utils/result.h"

namespace vorn {

// The most token ids the text encoder is given; later ids are dropped, an end token included.
inline constexpr std::size_t kMaxTextTokens = 64;

// The first `limit` ids in order, each zero-extended to 64 bits.
std::vector<std::int64_t> token_ids_to_i64(std::span<const std::uint32_t> ids, std::size_t limit);

// The vision input of one photo file: decoded (decoder by extension), stretched to exactly
// 224 x 224 with the triangle filter (aspect ratio not kept), turned upright as its EXIF
// orientation says, then converted to 8-bit RGB and normalised (vision_input_from_rgb). A JPEG is
// reduced while decoding as far as still covers 224 x 224. Fails with "open {path}: {decoder
// message}".
Result<std::vector<float>> image_to_vision_input(const std::filesystem::path& path);

// The embedding of one photo: its vision input run through the vision session (held locked
// from the run to the return), the chosen output's first row, L2-normalised. An output without
// dimensions gives the empty vector as a success. Errors: "open {}: {}", the runtime's tensor
// message, "vision model has no inputs", "vision run: {}", and select_embedding_output's.
Result<std::vector<float>> embed_image(Engine& engine, const std::filesystem::path& path);

// The embedding of one text, given to the tokenizer unchanged with special tokens added: the
// first 64 ids (and a mask of ones on the second declared input when the model has two or
// more) run through the text session, the chosen output's first row, L2-normalised.
// Errors: "tokenize: {}", "empty token sequence", the runtime's tensor message, "text model
// has no inputs", "text run: {}", select_embedding_output's, and "text model produced no
// embedding" for an output without dimensions or with a last dimension of 0.
Result<std::vector<float>> embed_text(Engine& engine, std::string_view text);

}  // namespace vorn
