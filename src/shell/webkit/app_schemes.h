// The window's two URI schemes. "vorn://app/" serves the embedded interface from memory, every
// page with the configured content security policy; "vorn-asset://localhost/<escaped path>"
// serves local files inside the asset scope to the app's own pages (403 for anything else).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/page_load_guard.h"

namespace vorn {

inline constexpr char kAppScheme[] = "vorn";
inline constexpr char kAppOrigin[] = "vorn://app";
inline constexpr char kAssetScheme[] = "vorn-asset";
inline constexpr char kAssetOrigin[] = "vorn-asset://localhost";

// Answers one request of the app scheme from the embedded assets.
void answer_app_request(WebKitURISchemeRequest* request, const AppOrigin& app_origin,
                        const std::string& content_security_policy);

// The folders the asset scheme may serve from, read when a request arrives (the library's
// folders change while the program runs).
using AssetScopeRoots = std::function<std::vector<std::filesystem::path>()>;

// Answers one request of the asset scheme. Only a page of the app origin in the requesting
// view may load local files; a page that strayed elsewhere gets 403 like a path outside the scope.
void answer_asset_request(WebKitURISchemeRequest* request, const AppOrigin& app_origin,
                          const AssetScopeRoots& scope_roots);

}  // namespace vorn
