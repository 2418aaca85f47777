// The web interface compiled into the program. The build compresses each file of frontend/ with
// Brotli and stores it under its path ("/index.html"); the shells serve requests for the app's
// own pages from this table and never read interface files from disk.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace vorn {

struct StoredAsset {
  std::string_view key;                   // path inside frontend/, with a leading "/"
  std::span<const unsigned char> brotli;  // the file as a raw Brotli stream
};

// The table the build generated, in build order. Defined in the generated source.
std::span<const StoredAsset> stored_assets();

// The asset stored under exactly this key, or nullptr.
const StoredAsset* find_stored_asset(std::string_view key);

// The content type named by the key's extension (HTML, CSS, JavaScript, JSON, PNG);
// "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view key);

struct AssetRoute {
  std::string key;
  bool is_fallback = false;  // the request named no asset itself
};

// Maps a request path (without query) to the key to serve: one trailing "/" removed,
// percent-escapes decoded, one leading "/" removed, an empty path taken as "index.html"; then
// "/<path>", "/<path>.html", "/<path>/index.html" and finally "/index.html", the first for which
// has_key is true. nullopt when even "/index.html" is missing.
std::optional<AssetRoute> resolve_asset_route(std::string_view request_path,
                                              const std::function<bool(std::string_view)>& has_key);

// Decompresses a stored stream into a fresh buffer; fails on a damaged or truncated stream.
Result<std::vector<unsigned char>> decompress_asset(std::span<const unsigned char> brotli);

struct ServedAsset {
  std::string key;  // the asset actually served
  std::string_view content_type;
  std::vector<unsigned char> body;
  // True when the request named no asset and a fallback is served; the shell logs this at
  // debug level with the requested path and the key.
  bool is_fallback = false;
};

// Answers a request of the app scheme from the stored table. Fails with "asset not found: <path>"
// when not even the main page exists, or when the stored stream does not decompress.
Result<ServedAsset> serve_asset(std::string_view request_path);

}  // namespace vorn
