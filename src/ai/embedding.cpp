#include "ai/embedding.h"

#include <array>
#include <utility>

#include "image/image_decode.h"
#include "image/image_resize.h"

namespace vorn {

namespace {

constexpr std::array<std::int64_t, 4> kVisionShape = {1, 3, kVisionInputSide, kVisionInputSide};

// Runs `session` on `inputs` and reduces the chosen output to its first row, normalised.
// `role` names the model in the run error ("vision run: ..."). The caller holds the session.
Result<ModelOutput> run_and_select(Ort::Session& session, std::span<Ort::Value> inputs,
                                   std::string_view role) {
  auto outputs = run_session(session, inputs);
  if (!outputs) return ai_error(std::string(role) + " run: " + outputs.error());
  return select_embedding_output(*outputs);
}

}  // namespace

std::vector<std::int64_t> token_ids_to_i64(std::span<const std::uint32_t> ids, std::size_t limit) {
  const std::size_t count = std::min(ids.size(), limit);
  return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count)};
}

Result<std::vector<float>> image_to_vision_input(const std::filesystem::path& path) {
  const ImageSize side{kVisionInputSide, kVisionInputSide};
  auto open_error = [&](const std::string& message) {
    return ai_error("open " + path.string() + ": " + message);
  };
  auto decoded = decode_image_covering(path, side, CoverFit::kExact);
  if (!decoded) return open_error(decoded.error());
  // The resize works on the decoded layout; only its result is converted to 8-bit RGB.
  auto square = resize_triangle(decoded->image, side.width, side.height);
  if (!square) return open_error(square.error());
  // Stretching to a square and turning commute, so the turn is done on the small image.
  auto upright = orient_image(*square, decoded->orientation);
  if (!upright) return open_error(upright.error());
  auto rgb = to_rgb8(*upright);
  if (!rgb) return open_error(rgb.error());
  return vision_input_from_rgb(rgb->samples8);
}

Result<std::vector<float>> embed_image(Engine& engine, const std::filesystem::path& path) {
  auto input = image_to_vision_input(path);
  if (!input) return std::move(input).take_error();
  auto tensor = make_tensor(std::span<float>(*input), kVisionShape);
  if (!tensor) return ai_error(tensor.error());

  return engine.vision_session->with_session(
      [&](Ort::Session& session) -> Result<std::vector<float>> {
        if (session_input_names(session).empty()) return ai_error("vision model has no inputs");
        auto output = run_and_select(session, std::span(&*tensor, 1), "vision");
        if (!output) return std::move(output).take_error();
        std::vector<float> embedding = first_embedding_row(*output);
        l2_normalize(embedding);
        return embedding;
      });
}

Result<std::vector<float>> embed_text(Engine& engine, std::string_view text) {
  auto ids = engine.tokenizer.encode(text, /*add_special_tokens=*/true);
  if (!ids) return ai_error("tokenize: " + ids.error());
  std::vector<std::int64_t> input_ids = token_ids_to_i64(*ids, kMaxTextTokens);
  if (input_ids.empty()) return ai_error("empty token sequence");
  std::vector<std::int64_t> mask(input_ids.size(), 1);
  const std::array<std::int64_t, 2> shape = {1, static_cast<std::int64_t>(input_ids.size())};

  std::vector<Ort::Value> inputs;
  for (std::vector<std::int64_t>* values : {&input_ids, &mask}) {
    auto tensor = make_tensor(std::span<std::int64_t>(*values), shape);
    if (!tensor) return ai_error(tensor.error());
    inputs.push_back(std::move(*tensor));
  }

  return engine.text_session->with_session(
      [&](Ort::Session& session) -> Result<std::vector<float>> {
        const std::size_t declared = session_input_names(session).size();
        if (declared == 0) return ai_error("text model has no inputs");
        // The mask goes to the second declared input whatever its name; a one-input model
        // gets the ids alone, further inputs get nothing.
        const std::size_t bound = std::min<std::size_t>(declared, 2);
        auto output = run_and_select(session, std::span(inputs.data(), bound), "text");
        if (!output) return std::move(output).take_error();
        if (output->dims.empty() || output->dims.back() == 0) {
          return ai_error("text model produced no embedding");
        }
        std::vector<float> embedding = first_embedding_row(*output);
        l2_normalize(embedding);
        return embedding;
      });
}

}  // namespace vorn
