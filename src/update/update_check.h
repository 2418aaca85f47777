// The update check: fetch the published manifest, compare the digest published for this
// platform with the digest of the running executable, and tell the interface whether a
// different build exists. Versions are never compared; nothing is downloaded or installed.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"
#include "utils/sha256.h"

namespace vorn {

// The manifest's key for this build's platform.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// What the manifest request may take in all (connection, response and body together).
inline constexpr std::chrono::milliseconds kUpdateRequestTimeout{8000};

// Bodies beyond this are not manifests; the read stops there instead of filling memory.
inline constexpr std::size_t kManifestBodyLimit = 1 << 20;

// The longest download address taken. The interface hands it to the system opener, whose
// program gets it as one argument and whose failure message quotes it whole; real download
// addresses are far shorter. (The version and the digest are taken whole: the banner cuts a
// long text short, and the log quotes only their start.)
inline constexpr std::size_t kMaxDownloadUrl = 2048;

// The answer of "check_update". The failure result is the default value.
struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;     // the manifest's "version", unchanged
  std::optional<std::string> url;         // the platform's https download address, unchanged
  std::string local_sha;                  // empty when the check failed before the manifest
  std::optional<std::string> remote_sha;  // trimmed and lower-cased
  // A download address the manifest gave that is not a short https address. It never reaches the
  // answer (the interface hands `url` to the system opener); kept only so the caller can log
  // why the address is missing.
  std::optional<std::string> refused_url;

  bool operator==(const UpdateCheckResult&) const = default;
};

// {"available", "version", "url", "local_sha", "remote_sha"} in that order; refused_url is
// not part of the answer.
Json update_check_json(const UpdateCheckResult& result);

// The result for `body`, a manifest text, against the local digest on `platform_key`. Both
// digests are trimmed of white space and lower-cased before they are compared byte for byte.
// A body that is not JSON or beyond the outside-JSON limits (kManifestBodyLimit, nesting,
// members), or lacks a string "platforms"/KEY/"sha256" that is non-blank,
// gives available false, the local digest and nothing else. Otherwise the digest is taken
// whatever it holds ("sha256:00aa" stays so) and "version" whenever it is a string, unchanged;
// a "url" that is not an https address of at most kMaxDownloadUrl bytes is moved to
// refused_url. No input or output.
UpdateCheckResult evaluate_update_manifest(std::string_view body, std::string_view local_sha,
                                           std::string_view platform_key);

// file_sha256_hex (utils/sha256.h) gives the running executable's digest; is_https_url and
// the address policy of every request are utils/http.h's.

// Where the manifest is fetched: the build's UPDATE_MANIFEST_URL unless the development
// server replaced it for this run.
std::string update_manifest_url();

// Replaces the manifest address for the rest of the run (vorn-devserver's --manifest-url).
// Accepts an https address, or a plain http one whose host is the loopback interface
// (127.0.0.1, [::1] or localhost) so tests can serve a manifest locally; anything else is
// refused with a text naming the address. Thread-safe.
Result<void> set_update_manifest_url(std::string url);

struct UpdateCheckOptions {
  std::string manifest_url;
  // Plain http to the loopback interface is allowed only for a test or development override.
  bool allow_loopback_http = false;
  std::chrono::milliseconds timeout = kUpdateRequestTimeout;
  // The file whose digest is the local one; absent: the running executable.
  std::optional<std::filesystem::path> executable;
};

// The options of the real command: the current manifest address (loopback http allowed only
// when it came from set_update_manifest_url), the 8-second limit, the running executable.
UpdateCheckOptions default_update_check_options();

// The whole check: hashes the executable, GETs the manifest (any status; redirects only to
// https), evaluates it on kUpdatePlatformKey and logs one info line (target "vorn::update")
// about the outcome or the step that failed. Never fails: every failure is the failure
// result. Blocks for up to the hashing plus `timeout`; safe to run on several threads at once.
UpdateCheckResult check_update(const UpdateCheckOptions& options);

}  // namespace vorn
