/*
 * Lists the path keys of the library folders and wraps an image encoder so that it opens each
 * photo beneath one of them. Whatever stops a photo before the encoder runs becomes an error
 * naming it.
 */
#include "library/photo_reading.h"

#include <utility>

#include "platform/place_beneath.h"
#include "utils/utf8.h"

namespace vorn {

Result<std::vector<std::string>> library_folder_keys(Database& db) {
  auto folders = db.get_folder_keys();
  if (!folders) return std::move(folders).take_error();
  std::vector<std::string> keys;
  keys.reserve(folders->size());
  for (auto& [id, key] : *folders) keys.push_back(std::move(key));
  return keys;
}

ImageEncoder library_image_encoder(std::shared_ptr<Database> db, ImageEncoder encode) {
  // The returned function owns its reference to the database and its encoder, so it may outlive
  // the call that made it.
  return [db = std::move(db), encode = std::move(encode)](
             Engine& engine, const std::filesystem::path& path) -> Result<std::vector<float>> {
    const auto refused = [&path](const std::string& reason) {
      return ai_error("open " + to_valid_utf8(path.native()) + ": " + reason);
    };
    auto folders = library_folder_keys(*db);
    if (!folders) return refused(folders.error());
    auto [place, error] = PlaceBeneath::open_in_any(*folders, path.native());
    if (error) return refused(error.message());
    return encode(engine, place.path_through_folder());
  };
}

}  // namespace vorn
