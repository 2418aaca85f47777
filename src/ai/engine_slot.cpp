/*
 * Wraps embed_image and embed_text as stateless callables; the engine is passed in on each call,
 * never captured.
 */
#include "ai/engine_slot.h"

#include "ai/embedding.h"

namespace vorn {

ImageEncoder engine_image_encoder() {
  return [](Engine& engine, const std::filesystem::path& path) { return embed_image(engine, path); };
}

TextEncoder engine_text_encoder() {
  return [](Engine& engine, std::string_view text) { return embed_text(engine, text); };
}

}  // namespace vorn
