/*
 * Turns the configuration's JSON text into an AppConfig and answers permission questions about the
 * result. build_app_config hands the embedded text to parse_app_config, which parses it and lets
 * parse_document fill identity, windows, security and permissions in turn. Faults travel two ways:
 * the JSON library throws on a missing or mistyped field, and parse_app_config catches that, while
 * a bad version or scope entry comes back as a Result error. The first fault ends the parse, so no
 * partly filled configuration is returned.
 */
#include "main/app_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

namespace vorn {

namespace {

// The cast matters because std::isalnum is undefined for negative values, which a plain char above
// 0x7F can have.
bool is_identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

bool is_all_digits(std::string_view s) {
  // std::all_of is true for an empty range, so emptiness needs its own test.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits only, no leading zero unless it is "0" itself.
bool parse_version_number(std::string_view s, std::uint64_t& out) {
  // "0" and "10" pass, "01" does not. The digit test also keeps out signs and spaces.
  if (!is_all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  // from_chars reports a number beyond 64 bits through ec instead of wrapping, so
  // 18446744073709551616 is refused.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated, non-empty identifiers; pre-release numbers must not carry leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  // Takes one identifier per round. "rc.1" yields "rc", then "1"; "rc." leaves an empty rest whose
  // part is empty, so a trailing dot fails like an empty text or a double dot.
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Only all-digit parts count as numbers: "01" is refused in a pre-release, while "0a1" passes.
    // Build identifiers come with the flag off and may be "01".
    if (numeric_without_leading_zero && is_all_digits(part) && part.size() > 1 &&
        part.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// An unknown name fails the whole configuration instead of being skipped.
Result<AssetScopeEntry> parse_scope_entry(const std::string& name) {
  if (name == "library-folders") return AssetScopeEntry::kLibraryFolders;
  if (name == "thumbnail-cache") return AssetScopeEntry::kThumbnailCache;
  return make_error("unknown asset scope entry \"" + name + "\"");
}

WindowConfig parse_window(const nlohmann::json& j) {
  WindowConfig w;
  // at() throws when the key is absent, so each key read below must stand in the entry; the
  // defaults in WindowConfig do not fill in for it.
  const auto get = [&j](const char* key, auto& field) { j.at(key).get_to(field); };
  get("label", w.label);
  get("create_at_start", w.create_at_start);
  get("url", w.url);
  get("drag_drop_enabled", w.drag_drop_enabled);
  get("center", w.center);
  get("width", w.width);
  get("height", w.height);
  get("resizable", w.resizable);
  get("maximizable", w.maximizable);
  get("minimizable", w.minimizable);
  get("closable", w.closable);
  get("title", w.title);
  get("fullscreen", w.fullscreen);
  get("focus", w.focus);
  get("focusable", w.focusable);
  get("transparent", w.transparent);
  get("maximized", w.maximized);
  get("visible", w.visible);
  get("decorations", w.decorations);
  get("always_on_bottom", w.always_on_bottom);
  get("always_on_top", w.always_on_top);
  get("visible_on_all_workspaces", w.visible_on_all_workspaces);
  get("content_protected", w.content_protected);
  get("skip_taskbar", w.skip_taskbar);
  get("shadow", w.shadow);
  get("incognito", w.incognito);
  get("zoom_hotkeys_enabled", w.zoom_hotkeys_enabled);
  get("browser_extensions_enabled", w.browser_extensions_enabled);
  get("use_https_scheme", w.use_https_scheme);
  get("javascript_enabled", w.javascript_enabled);
  get("autofill_enabled", w.autofill_enabled);
  return w;
}

Result<AppConfig> parse_document(const nlohmann::json& doc) {
  AppConfig config;

  const auto& id = doc.at("identity");
  AppIdentity& identity = config.identity;
  id.at("product_name").get_to(identity.product_name);
  id.at("version").get_to(identity.version_text);
  id.at("identifier").get_to(identity.identifier);
  id.at("package_name").get_to(identity.package_name);
  id.at("package_authors").get_to(identity.package_authors);
  id.at("package_description").get_to(identity.package_description);
  id.at("short_name").get_to(identity.short_name);
  // The text is kept as written beside its parsed form, and a malformed version stops the parse
  // here.
  auto version = parse_semantic_version(identity.version_text);
  if (!version.ok()) return std::move(version).take_error();
  identity.version = std::move(*version);

  doc.at("bundle_icons").get_to(config.bundle_icons);
  for (const auto& w : doc.at("windows")) config.windows.push_back(parse_window(w));

  const auto& security = doc.at("security");
  security.at("content_security_policy").get_to(config.security.content_security_policy);
  const auto& assets = security.at("asset_protocol");
  assets.at("enabled").get_to(config.security.asset_protocol_enabled);
  for (const auto& entry : assets.at("scope")) {
    auto scope = parse_scope_entry(entry.get<std::string>());
    if (!scope.ok()) return std::move(scope).take_error();
    config.security.asset_scope.push_back(*scope);
  }

  const auto& perms = doc.at("permissions");
  // std::less<> lets is_permitted look up a facility by string_view without building a string.
  std::map<std::string, std::set<std::string>, std::less<>> operations;
  for (const auto& [facility, ops] : perms.at("operations").items()) {
    operations[facility] = ops.get<std::set<std::string>>();
  }
  config.permissions =
      PermissionList(std::move(operations), perms.at("windows").get<std::vector<std::string>>(),
                     perms.at("opener_url_schemes").get<std::vector<std::string>>());
  return config;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Quotes the full input, although core has been shortened by the time most checks fail.
  const auto invalid = [text] {
    return make_error("invalid semantic version \"" + std::string(text) + "\"");
  };
  SemanticVersion v;
  std::string_view core = text;
  // The build part is cut off first because it may itself hold a "-". For "1.2.3-rc.1+b-5" this
  // leaves "1.2.3-rc.1", and the dash search then splits off "rc.1". A second "+" stays in the
  // build part and is refused there as no identifier character.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    const std::string_view build = core.substr(plus + 1);
    if (!valid_identifiers(build, false)) return invalid();
    v.build = build;
    core = core.substr(0, plus);
  }
  // The first dash ends the core, so later ones belong to the pre-release: "1.0.0-a-b" gives
  // "a-b".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return invalid();
    v.pre_release = pre;
    core = core.substr(0, dash);
  }
  const std::size_t dot1 = core.find('.');
  // With no first dot, dot2 becomes npos too, so the one test below refuses both "1" and "1.2".
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || !parse_version_number(core.substr(0, dot1), v.major) ||
      !parse_version_number(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_version_number(core.substr(dot2 + 1), v.patch)) {
    return invalid();
  }
  return v;
}

PermissionList::PermissionList(std::map<std::string, std::set<std::string>, std::less<>> operations,
                               std::vector<std::string> windows,
                               std::vector<std::string> opener_url_schemes)
    : operations_(std::move(operations)),
      windows_(std::move(windows)),
      opener_url_schemes_(std::move(opener_url_schemes)) {}

bool PermissionList::is_permitted(std::string_view facility, std::string_view operation) const {
  // find adds no entry for an unknown facility, which simply counts as not permitted. The inner
  // set has no transparent comparator, hence the string built for count.
  const auto it = operations_.find(facility);
  return it != operations_.end() && it->second.count(std::string(operation)) > 0;
}

bool PermissionList::is_permitted_for(std::string_view window_label, std::string_view facility,
                                      std::string_view operation) const {
  // Labels must match exactly, and an empty window list refuses every window.
  return std::find(windows_.begin(), windows_.end(), window_label) != windows_.end() &&
         is_permitted(facility, operation);
}

bool PermissionList::is_openable_url(std::string_view url) const {
  // A granted scheme is not enough: the opener's own operation must be permitted as well.
  if (!is_permitted("opener", "open_url")) return false;
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep + 3 == url.size()) return false;
  const std::string_view scheme = url.substr(0, sep);
  return std::any_of(opener_url_schemes_.begin(), opener_url_schemes_.end(),
                     [scheme](const std::string& allowed) {
                       // The form of std::equal with both ends also compares lengths, so "http"
                       // does not match a granted "https".
                       return std::equal(scheme.begin(), scheme.end(), allowed.begin(),
                                         allowed.end(), [](char a, char b) {
                                           return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b));
                                         });
                     });
}

const WindowConfig* AppConfig::window(std::string_view label) const {
  // The first entry wins if labels repeat. The returned pointer refers into windows, so it must
  // not outlive this AppConfig or a change to that vector.
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [label](const WindowConfig& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

Result<AppConfig> parse_app_config(std::string_view json_text) {
  try {
    // Errors that parse_document returns pass through unchanged; only exceptions get the prefix
    // added below.
    return parse_document(nlohmann::json::parse(json_text));
  } catch (const std::exception& e) {
    return make_error(std::string("invalid application configuration: ") + e.what());
  }
}

Result<AppConfig> build_app_config() { return parse_app_config(embedded_app_config_json()); }

}  // namespace vorn
