// The application configuration: the program's identity, its one window, the security settings of
// its pages and the permission list of the shell's own operations. It is constant data compiled
// in from config/app_config.json; nothing of it can change at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace vorn {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers after "-", empty when absent
  std::string build;        // dot-separated identifiers after "+", empty when absent
};

// Reads MAJOR.MINOR.PATCH with optional "-pre.release" and "+build" parts (semver 2.0.0):
// numeric parts without leading zeros, identifiers of [0-9A-Za-z-] and never empty.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppIdentity {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;  // reverse-domain name of the per-user data and model folders
  std::string package_name;
  std::string package_authors;
  std::string package_description;
  std::string short_name;  // also the root of the log targets
};

// One window entry. Fields the entry does not name stay at the shell's defaults.
struct WindowConfig {
  std::string label;
  bool create_at_start = false;  // false: setup creates the window after its own start-up steps
  std::string url;               // an app page, relative to the app's own origin
  bool drag_drop_enabled = true;
  bool center = false;
  std::uint32_t width = 0;  // logical pixels
  std::uint32_t height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = false;  // false: the page draws its own title bar
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;  // false: local storage survives a restart
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = true;  // app pages under the secure scheme, the error page too
  bool javascript_enabled = true;
  bool autofill_enabled = true;
};

// The folders the asset protocol may serve, resolved by the shell at run time. Every other path
// is refused, so a page can never read an arbitrary local file.
enum class AssetScopeEntry {
  kLibraryFolders,  // the display paths of the library's folders
  kThumbnailCache,  // the data folder's "cache/thumbnails"
};

struct SecurityConfig {
  // Applied to every app page (response header and the pages' own meta element).
  std::string content_security_policy;
  bool asset_protocol_enabled = false;
  std::vector<AssetScopeEntry> asset_scope;
};

// The shell operations a page may call, keyed by facility and operation. The program's own
// backend commands are not in it: they need no permission.
class PermissionList {
 public:
  PermissionList() = default;
  PermissionList(std::map<std::string, std::set<std::string>, std::less<>> operations,
                 std::vector<std::string> windows, std::vector<std::string> opener_url_schemes);

  // True when the operation stands in the list, for any window.
  bool is_permitted(std::string_view facility, std::string_view operation) const;
  // True when the operation stands in the list and the calling window's label is granted.
  // REQUIRES: the shell has checked that the call comes from an app page.
  bool is_permitted_for(std::string_view window_label, std::string_view facility,
                        std::string_view operation) const;
  // True when the opener may hand this address to the system: its scheme (case-insensitive) is
  // one of the granted ones and something follows "scheme://".
  bool is_openable_url(std::string_view url) const;

  const std::map<std::string, std::set<std::string>, std::less<>>& operations() const {
    return operations_;
  }

 private:
  std::map<std::string, std::set<std::string>, std::less<>> operations_;
  std::vector<std::string> windows_;
  std::vector<std::string> opener_url_schemes_;
};

struct AppConfig {
  AppIdentity identity;
  std::vector<std::string> bundle_icons;  // paths in the source tree, in bundle order
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  PermissionList permissions;

  // The window entry with this label, or nullptr.
  const WindowConfig* window(std::string_view label) const;
};

// Parses a configuration document. Fails with a text naming the fault on a missing or mistyped
// field, an unknown asset-scope entry or a version that is not a semantic version.
Result<AppConfig> parse_app_config(std::string_view json_text);

// The configuration compiled into this program. Fails only when the build embedded a broken
// document; the caller must then stop before any window opens.
Result<AppConfig> build_app_config();

// The embedded document itself (generated at build time from config/app_config.json).
std::string_view embedded_app_config_json();

}  // namespace vorn
