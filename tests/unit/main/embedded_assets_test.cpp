/*
 * Checks the interface files built into the program, from the request path to the bytes served.
 * Routing is tried against a made-up key set passed in as a predicate, so those cases don't depend
 * on what is embedded. The later tests read the real table: its entries are decompressed and
 * compared with the files on disk, looked up in the generated tree before frontend/. Serving a
 * request joins routing, content type and decompression, damaged Brotli streams must be refused,
 * and the embedded pages must carry the policy that the app configuration holds.
 */
#include "main/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_config.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const fs::path kFrontendDir = fs::path(VORN_SOURCE_DIR) / "frontend";
// Interface files the build makes (the language module), in a tree shaped like frontend/.
const fs::path kGeneratedFrontendDir = VORN_GENERATED_FRONTEND_DIR;

// The regular files below `root`, as asset keys.
std::set<std::string> asset_keys_below(const fs::path& root) {
  // A set gives an order that doesn't depend on how the directory is walked, so it can be compared
  // directly with the set of embedded keys.
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // The path relative to root, with forward slashes and a leading one, has the form of a
      // request path: root/locales/en-US.json becomes "/locales/en-US.json".
      keys.insert("/" + entry.path().lexically_relative(root).generic_string());
    }
  }
  return keys;
}

// Where the build took the asset `key` from: the generated tree first, as the embedding does.
fs::path asset_source(std::string_view key) {
  // The leading "/" has to go first, since joining an absolute path onto a folder with the /
  // operator would discard the folder.
  const fs::path relative = fs::path(key).relative_path();
  const fs::path generated = kGeneratedFrontendDir / relative;
  return fs::exists(generated) ? generated : kFrontendDir / relative;
}

std::vector<unsigned char> read_file(const fs::path& path) {
  // Binary mode keeps each byte as it is on disk, which the exact comparisons with decompressed
  // assets rely on.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<unsigned char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(EmbeddedAssets, maps_request_paths_by_the_lookup_and_fallback_rules) {
  // The transparent std::less<> lets count() take a string_view without building a string for each
  // lookup.
  const std::set<std::string, std::less<>> keys = {
      "/styles.css",      "/error.html",         "/icon.png",
      "/app.js",          "/index.html",         "/i18n.js",
      "/docs/index.html", "/locales/en-US.json", "/locales/messages.js"};
  const auto has_key = [&keys](std::string_view k) { return keys.count(k) > 0; };
  struct Case {
    const char* path;
    const char* key;
    bool fallback;
  };
  // An exact key, a trimmed trailing "/" or a decoded escape is no fallback. Adding ".html" or
  // "/index.html" is one, and so is ending at the main page: "/docs" has no key of its own and no
  // "/docs.html", so it reaches "/docs/index.html" with the flag set. Dot segments are not
  // resolved, so "/../index.html" matches no key and gets the main page as a fallback.
  const Case cases[] = {
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/index.html/", "/index.html", false},
      {"/error", "/error.html", true},
      {"/error/", "/error.html", true},
      {"/docs", "/docs/index.html", true},
      {"/js/missing.js", "/index.html", true},
      {"/nothing-here", "/index.html", true},
      {"/locales/en-US.json", "/locales/en-US.json", false},
      {"/app%2Ejs", "/app.js", false},
      {"/app%2ejs", "/app.js", false},
      {"/locales%2Fmessages.js", "/locales/messages.js", false},
      {"/app.js%", "/index.html", true},    // a lone "%" stays literal
      {"/%zzapp.js", "/index.html", true},  // so does a malformed escape
      {"//", "/index.html", false},         // one "/" trimmed, the other is the leading one
      {"/../index.html", "/index.html", true},
  };
  for (const Case& c : cases) {
    const auto route = resolve_asset_route(c.path, has_key);
    // Stops the test here, because the checks below dereference the route.
    ASSERT_TRUE(route.has_value()) << c.path;
    EXPECT_EQ(route->key, c.key) << c.path;
    EXPECT_EQ(route->is_fallback, c.fallback) << c.path;
  }

  // Without "/index.html" the last fallback has nothing to point at, so "/" gives no route, while
  // a key that matches exactly is still found.
  const auto no_main_page = [](std::string_view k) { return k == "/app.js"; };
  EXPECT_FALSE(resolve_asset_route("/", no_main_page).has_value());
  EXPECT_TRUE(resolve_asset_route("/app.js", no_main_page).has_value());
}

TEST(EmbeddedAssets, names_the_content_type_by_extension) {
  struct Case {
    const char* key;
    const char* type;
  };
  // Only a dot in the last component starts an extension, so "/a.b/c" has none. A missing
  // extension and one without a listed type, such as .svg, both give the general binary type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/styles.css", "text/css"},
      {"/app.js", "text/javascript"},
      {"/locales/en-US.json", "application/json"},
      {"/icon.png", "image/png"},
      {"/README", "application/octet-stream"},
      {"/a.b/c", "application/octet-stream"},
      {"/x.svg", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(EmbeddedAssets, every_interface_file_is_embedded_and_decompresses_to_its_source) {
  std::set<std::string> on_disk = asset_keys_below(kFrontendDir);
  // The page's modules reach it only through their bundle, which the build makes as /app.js.
  const auto removed = std::erase_if(on_disk, [](const std::string& key) {
    return key.starts_with("/src/");
  });
  EXPECT_GT(removed, 0u) << "no page modules below frontend/src";
  // merge() leaves out keys already present, so a file found in both trees counts once, and
  // asset_source then compares it with the generated copy.
  on_disk.merge(asset_keys_below(kGeneratedFrontendDir));
  EXPECT_TRUE(on_disk.count("/locales/messages.js")) << "the language module was not generated";
  EXPECT_TRUE(on_disk.count("/app.js")) << "the page's modules were not bundled";
  std::set<std::string> embedded;
  for (const StoredAsset& asset : stored_assets()) {
    embedded.insert(std::string(asset.key));
    const auto plain = decompress_asset(asset.brotli);
    ASSERT_TRUE(plain.ok()) << asset.key << ": " << plain.error();
    EXPECT_EQ(*plain, read_file(asset_source(asset.key))) << asset.key;
  }
  // Equal sets rule out both a file that was not embedded and an embedded key with no file behind
  // it. A set hides duplicates, hence the size check that follows.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_EQ(embedded.size(), stored_assets().size());  // no key stored twice

  // The interface is exactly these files, in the table's order; a stray file in frontend/ fails.
  std::vector<std::string_view> order;
  for (const StoredAsset& asset : stored_assets()) order.push_back(asset.key);
  const std::vector<std::string_view> expected = {
      "/styles.css",         "/error.html", "/icon.png",           "/app.js",
      "/locales/en-US.json", "/index.html", "/locales/zh-CN.json", "/i18n.js",
      "/locales/messages.js"};
  EXPECT_EQ(order, expected);
}

TEST(EmbeddedAssets, serves_main_and_error_pages_with_their_bytes) {
  const auto root = serve_asset("/");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->key, "/index.html");
  EXPECT_EQ(root->content_type, "text/html");
  EXPECT_FALSE(root->is_fallback);
  EXPECT_EQ(root->body, read_file(kFrontendDir / "index.html"));

  const auto error = serve_asset("/error");
  ASSERT_TRUE(error.ok()) << error.error();
  EXPECT_EQ(error->key, "/error.html");
  EXPECT_TRUE(error->is_fallback);

  // The path asks for a script in a folder that doesn't exist, so routing ends at the main page.
  const auto missing = serve_asset("/sub/missing.js");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->key, "/index.html");
  EXPECT_EQ(missing->content_type, "text/html");  // the type of what is served, not of the ask
}

TEST(EmbeddedAssets, refuses_damaged_streams) {
  const StoredAsset* page = find_stored_asset("/index.html");
  ASSERT_NE(page, nullptr);
  const std::vector<unsigned char> whole(page->brotli.begin(), page->brotli.end());

  // Cutting the last four bytes leaves a stream that begins correctly but never reaches its end.
  const std::vector<unsigned char> truncated(whole.begin(), whole.end() - 4);
  std::vector<unsigned char> trailing = whole;
  // One byte after a complete stream must be refused too, so decoding has to account for the whole
  // input and not just stop at the end of the stream.
  trailing.push_back(0x00);
  std::vector<unsigned char> flipped = whole;
  // XOR with 0xFF inverts all eight bits, so the byte is sure to differ from the original.
  flipped[flipped.size() / 2] ^= 0xFF;
  const std::vector<unsigned char> garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  EXPECT_FALSE(decompress_asset(truncated).ok());
  EXPECT_FALSE(decompress_asset(trailing).ok());
  EXPECT_FALSE(decompress_asset(garbage).ok());
  // Empty input is an error, not an asset of zero bytes.
  EXPECT_FALSE(decompress_asset({}).ok());
  // A flipped byte either breaks the stream or changes the output; it never passes unnoticed.
  const auto damaged = decompress_asset(flipped);
  if (damaged.ok()) {
    EXPECT_NE(*damaged, read_file(kFrontendDir / "index.html"));
  }
}

TEST(EmbeddedAssets, app_pages_carry_the_configured_content_security_policy) {
  const auto config = build_app_config();
  ASSERT_TRUE(config.ok()) << config.error();
  // The whole tag is searched for as one text, so a different attribute order, quoting or spacing
  // in the page fails just as a different policy does.
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           config->security.content_security_policy + "\">";
  for (const char* page : {"/index.html", "/error.html"}) {
    const StoredAsset* asset = find_stored_asset(page);
    ASSERT_NE(asset, nullptr) << page;
    const std::string html = as_text(*decompress_asset(asset->brotli));
    EXPECT_NE(html.find(meta), std::string::npos) << page;
  }
  // The main page loads its scripts by file; only the error page's one script, admitted by its
  // digest (checked by the browser tests' static checks), is inline.
  const std::string main_page =
      as_text(*decompress_asset(find_stored_asset("/index.html")->brotli));
  // A script loaded by file has a src attribute before the closing bracket, so neither of these
  // two texts matches it.
  EXPECT_EQ(main_page.find("<script>"), std::string::npos);
  EXPECT_EQ(main_page.find("<script type=\"module\">"), std::string::npos);
}

}  // namespace
}  // namespace vorn
