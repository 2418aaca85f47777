/*
 * Turns a request path into the bytes and content type of an embedded page. serve_asset drives the
 * rest: it resolves the path to a stored key, finds that key's entry, inflates its Brotli stream
 * and fills the answer. The routing sees the table only through a callback, so it depends on no
 * particular set of assets. Nothing is cached: each request searches the table and decompresses
 * again into a buffer that the answer owns.
 */
#include "main/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "utils/logging.h"

namespace vorn {

namespace {

// Answers -1 for a character that is no hex digit, which percent_decode tests before it does
// arithmetic with the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape ("%zz", a lone "%") stays as written: it then simply names no asset.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound requires two characters after the "%", so "%41" at the very end still decodes to
    // "A" (4 * 16 + 1 = 65) while "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

const StoredAsset* find_stored_asset(std::string_view key) {
  const auto assets = stored_assets();
  // A linear, byte-for-byte search. The pointer leads into the table itself, not into the local
  // span, so it stays valid after the return.
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [key](const StoredAsset& a) { return a.key == key; });
  return it == assets.end() ? nullptr : &*it;
}

std::string_view content_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  // Extensions are matched in lower case only.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = key.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

std::optional<AssetRoute> resolve_asset_route(
    std::string_view request_path, const std::function<bool(std::string_view)>& has_key) {
  // This slash goes before decoding and the leading one after it, so a trailing "%2F" survives as
  // a slash while a leading "%2F" is dropped.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    // The loop variable must stay a reference, because its address tells whether the first
    // candidate matched. "/about" served from "/about.html" is a fallback; "/" became "index.html"
    // above and is not.
    if (has_key(candidate)) return AssetRoute{candidate, &candidate != &candidates[0]};
  }
  return std::nullopt;
}

Result<std::vector<unsigned char>> decompress_asset(std::span<const unsigned char> brotli) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return make_error("out of memory creating the Brotli decoder");

  std::vector<unsigned char> out;
  std::size_t available_in = brotli.size();
  const std::uint8_t* next_in = brotli.data();
  // Each pass hands out at most 16384 bytes. The decoder advances next_in and lowers available_in
  // itself, so both live outside the loop and carry over to the next pass.
  while (true) {
    unsigned char chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not what the build wrote.
        if (available_in != 0) return make_error("trailing bytes after the Brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole stream was supplied at the start, so a wish for more input can only mean that
        // it ends early; empty input ends here too.
        return make_error("truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return make_error(std::string("corrupt Brotli stream: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

Result<ServedAsset> serve_asset(std::string_view request_path) {
  auto route = resolve_asset_route(
      request_path, [](std::string_view k) { return find_stored_asset(k) != nullptr; });
  if (!route) return make_error("asset not found: " + std::string(request_path));

  // The lookup cannot yield null: the route's key was accepted by this same search a moment ago.
  auto body = decompress_asset(find_stored_asset(route->key)->brotli);
  if (!body.ok()) return make_error("asset " + route->key + ": " + body.error());

  if (route->is_fallback) {
    // Debug level, below what the program's log filter lets through: there for a build that
    // raises the filter while tracing asset requests.
    log_record(LogLevel::kDebug, log_target::kVorn, "asset {} not in the table, serving {}",
               fmt::make_format_args(request_path, route->key));
  }
  ServedAsset served;
  served.content_type = content_type_for(route->key);
  served.body = std::move(*body);
  served.is_fallback = route->is_fallback;
  // Moved last, since the lines above still read the key; content_type views a string literal and
  // is not affected.
  served.key = std::move(route->key);
  return served;
}

}  // namespace vorn
