/*
 * Checks the configuration embedded in the program by parsing it and comparing identity, window,
 * page policy, asset scope and permissions with fixed values. Broken variants are made from the
 * same JSON with a single field replaced, so a refusal can be traced to that field. The permission
 * tests take their list from the parsed result and thus cover the rules the program really
 * carries. Version parsing is also tested on its own, with texts the embedded document does not
 * contain.
 */
#include "main/app_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vorn {
namespace {

AppConfig embedded_config() {
  auto config = build_app_config();
  EXPECT_TRUE(config.ok()) << config.error();
  // On failure the tests go on with a default config and report mismatches, instead of reading a
  // value that is not there.
  return config.ok() ? *config : AppConfig{};
}

// The embedded document with one field replaced, to show how a broken build is caught.
std::string embedded_with(const nlohmann::json::json_pointer& field, const nlohmann::json& value) {
  auto doc = nlohmann::json::parse(embedded_app_config_json());
  // The pointer names a place in the document: /windows/0/width is the width of the first window.
  // A last key that does not exist would be added, not replaced, so the names must match the
  // embedded JSON.
  doc[field] = value;
  return doc.dump();
}

TEST(AppConfig, carries_identity_icons_and_the_one_main_window) {
  const AppConfig config = embedded_config();
  EXPECT_EQ(config.identity.product_name, "VORN");
  EXPECT_EQ(config.identity.version_text, "0.1.0");
  EXPECT_EQ(config.identity.version.major, 0u);
  EXPECT_EQ(config.identity.version.minor, 1u);
  EXPECT_EQ(config.identity.version.patch, 0u);
  EXPECT_EQ(config.identity.identifier, "com.vorn.desktop");
  EXPECT_EQ(config.identity.package_description, "VORN - AI Local Photo Manager");
  EXPECT_EQ(config.identity.short_name, "vorn");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));

  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = config.window("main");
  // An unknown label gives a null pointer, as the last check of this test shows, so this must hold
  // before the fields are read.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "VORN - AI Local Photo Manager");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1270u);
  EXPECT_EQ(main->height, 800u);
  EXPECT_FALSE(main->create_at_start);  // setup creates it, after its own steps
  EXPECT_FALSE(main->decorations);      // the page draws the title bar
  EXPECT_FALSE(main->center);
  EXPECT_FALSE(main->maximized);
  EXPECT_TRUE(main->resizable);
  EXPECT_FALSE(main->incognito);  // local storage must survive a restart
  EXPECT_FALSE(main->zoom_hotkeys_enabled);
  EXPECT_TRUE(main->use_https_scheme);
  EXPECT_EQ(config.window("settings"), nullptr);
}

TEST(AppConfig, pages_get_a_strict_policy_and_the_asset_scope_is_not_every_file) {
  const AppConfig config = embedded_config();
  const std::string& csp = config.security.content_security_policy;
  // The semicolon after 'self' in some entries is part of the check: it shows that no further
  // source follows in that directive.
  for (const char* directive :
       {"default-src 'self'", "script-src 'self'", "style-src 'self';",
        "img-src 'self' vorn-asset: data:;", "connect-src 'self';", "object-src 'none'",
        "frame-src 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  // One search covers 'unsafe-inline' and 'unsafe-eval' in every directive.
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
  EXPECT_TRUE(config.security.asset_protocol_enabled);
  // Compares the whole list, so an added entry or another order fails as well.
  EXPECT_EQ(config.security.asset_scope,
            (std::vector<AssetScopeEntry>{AssetScopeEntry::kLibraryFolders,
                                          AssetScopeEntry::kThumbnailCache}));
}

TEST(AppConfig, rejects_a_wildcard_asset_scope_a_bad_version_and_a_missing_field) {
  using Ptr = nlohmann::json::json_pointer;
  EXPECT_FALSE(parse_app_config(embedded_with(Ptr("/security/asset_protocol/scope"),
                                              nlohmann::json::array({"**"})))
                   .ok());
  const auto bad_version = parse_app_config(embedded_with(Ptr("/identity/version"), "0.1"));
  ASSERT_FALSE(bad_version.ok());
  // The message has to quote the rejected text, so that a broken build names its cause.
  EXPECT_NE(bad_version.error().find("0.1"), std::string::npos);
  EXPECT_FALSE(parse_app_config(embedded_with(Ptr("/windows/0/width"), "wide")).ok());
  // The first text is not complete JSON; the next one is valid JSON but has none of the fields.
  EXPECT_FALSE(parse_app_config("{").ok());
  EXPECT_FALSE(parse_app_config("{}").ok());
}

TEST(SemanticVersion, reads_valid_versions_and_refuses_malformed_ones) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // A number with a leading zero is refused in the core and the pre-release but allowed in the
  // build part. The version of twenty nines is well formed but larger than a 64-bit number can
  // hold, so it must be refused and not wrapped.
  const Case cases[] = {
      {"0.1.0", true, 0, 1, 0, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.0.0-alpha.1", true, 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7+build.5", true, 1, 0, 0, "0.3.7", "build.5"},
      {"1.0.0+001", true, 1, 0, 0, "", "001"},  // build identifiers may have leading zeros
      {"", false, 0, 0, 0, "", ""},
      {"0.1", false, 0, 0, 0, "", ""},
      {"0.1.0.0", false, 0, 0, 0, "", ""},
      {"01.1.0", false, 0, 0, 0, "", ""},
      {"1.a.0", false, 0, 0, 0, "", ""},
      {"1.0.0-", false, 0, 0, 0, "", ""},
      {"1.0.0-01", false, 0, 0, 0, "", ""},
      {"1.0.0-a..b", false, 0, 0, 0, "", ""},
      {"1.0.0+", false, 0, 0, 0, "", ""},
      {"v1.0.0", false, 0, 0, 0, "", ""},
      {"1.0.0 ", false, 0, 0, 0, "", ""},
      {"99999999999999999999.0.0", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    const auto v = parse_semantic_version(c.text);
    ASSERT_EQ(v.ok(), c.ok) << '"' << c.text << '"';
    // A refused version has no value to read; the numbers in those rows are only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre_release, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

TEST(PermissionList, grants_the_main_window_only_the_operations_the_page_uses) {
  // Binding the reference straight to a member of the returned config keeps the whole temporary
  // alive to the end of the test. Reached through a function that returns a reference, the list
  // would be gone after this line.
  const PermissionList& perms = embedded_config().permissions;
  struct Case {
    const char* window;
    const char* facility;
    const char* operation;
    bool allowed;
  };
  // The row with minimize and window swapped shows that the two names are not interchangeable, and
  // the Main row that window labels are compared with their case.
  const Case cases[] = {
      {"main", "window", "minimize", true},
      {"main", "window", "toggle_maximize", true},
      {"main", "window", "close", true},
      {"main", "window", "is_maximized", true},
      {"main", "window", "on_resized", true},
      {"main", "window", "start_dragging", true},
      {"main", "dialog", "open", true},
      {"main", "dialog", "message", true},
      {"main", "event", "listen", true},
      {"main", "opener", "open_url", true},
      // Operations the page never calls stay closed.
      {"main", "window", "set_size", false},
      {"main", "window", "set_position", false},
      {"main", "dialog", "save", false},
      {"main", "event", "emit", false},
      {"main", "fs", "write_file", false},
      {"main", "fs", "remove", false},
      {"main", "fs", "read_file", false},
      {"main", "shell", "execute", false},
      {"main", "minimize", "window", false},
      {"main", "", "", false},
      // Another window or webview gets nothing, not even what main may do.
      {"settings", "window", "minimize", false},
      {"", "dialog", "open", false},
      {"Main", "event", "listen", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(perms.is_permitted_for(c.window, c.facility, c.operation), c.allowed)
        << c.window << " " << c.facility << "." << c.operation;
    // The form without a window has to agree with the answers for main, so it is compared only on
    // those rows.
    if (std::string(c.window) == "main") {
      EXPECT_EQ(perms.is_permitted(c.facility, c.operation), c.allowed)
          << c.facility << "." << c.operation;
    }
  }
}

TEST(PermissionList, opener_hands_only_https_addresses_to_the_system) {
  const PermissionList& perms = embedded_config().permissions;
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/download", true},
      {"HTTPS://example.org/", true},
      {"http://example.org/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vorn-asset://localhost/home/me/photo.jpg", false},
      {"/usr/bin/xterm", false},
      {"https://", false},
      {"https:example.org", false},
      {" https://example.org", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(perms.is_openable_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace vorn
