/*
 * Decides whether the published build differs from the running one by comparing SHA-256 digests.
 * check_update hashes the executable, downloads the manifest into a size-limited buffer, repairs
 * its UTF-8 and passes the text to evaluate_update_manifest, which does no input or output and can
 * be run on its own. Every failure is logged and becomes a result with `available` false. The only
 * state shared between calls is the manifest address with its override flag, kept behind one
 * mutex; default_update_check_options copies both into the options, so a later override does not
 * touch a check already under way.
 */
#include "update/update_check.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/ascii_text.h"
#include "utils/http.h"
#include "utils/logging.h"
#include "utils/mutex.h"
#include "utils/path_key.h"
#include "utils/utf8.h"

#ifndef VORN_UPDATE_MANIFEST_URL
#error "VORN_UPDATE_MANIFEST_URL is set by CMake from the cache variable UPDATE_MANIFEST_URL"
#endif

namespace vorn {

namespace {

std::string trimmed_lower(std::string_view text) { return ascii_lower(trim_ascii_blanks(text)); }

// The manifest address for this run and whether it came from the development override.
struct ManifestSetting {
  // Guards both fields as a pair, so a reader never sees a new address with the old flag.
  Mutex mutex;
  std::string url GUARDED_BY(mutex) = VORN_UPDATE_MANIFEST_URL;
  bool overridden GUARDED_BY(mutex) = false;
};

// The static is built on the first call, and C++ makes that safe when several threads arrive
// together.
ManifestSetting& manifest_setting() {
  static ManifestSetting setting;
  return setting;
}

// The string member `key` of `object`, when `object` is an object holding one.
const Json* member(const Json& object, std::string_view key) {
  // The value may be of any type, and the pointer leads into `object`, so it is valid only while
  // that lives unchanged.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The flag lets check_update tell a body that was cut off here from any other failed transfer.
struct BodySink {
  std::string body;
  bool over_limit = false;
};

// Curl calls this once per piece, so the limit is tested against the sum: a body of exactly
// 1048576 bytes passes, and one byte more ends the transfer without being stored.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > kManifestBodyLimit) {
    sink->over_limit = true;
    return 0;  // makes curl end the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

// The result is the default one even when the executable was already hashed, so local_sha is empty
// after a failed download.
UpdateCheckResult failed(std::string_view step, std::string_view reason) {
  log_info(log_target::kUpdate, "update check failed: {}: {}", step, reason);
  return UpdateCheckResult{};
}

bool is_download_url(std::string_view url) {
  return url.size() <= kMaxDownloadUrl && is_https_url(url);
}

// The manifest's texts are quoted, not written whole: a version of a megabyte would push the
// digests out of the line, which the log cuts at kMaxLogLineBytes.
void log_outcome(const UpdateCheckResult& result) {
  const std::string version = result.version ? quoted_text(*result.version) : "?";
  if (result.refused_url) {
    log_info(log_target::kUpdate,
             "update check: ignoring download address that is not a short https address: {}",
             quoted_text(*result.refused_url));
  }
  if (result.available) {
    log_info(log_target::kUpdate, "update available: v{} (local {} != remote {})", version,
             result.local_sha, quoted_text(result.remote_sha.value_or("")));
  } else if (result.remote_sha) {
    // Reached with a digest equal to the local one; without any usable digest, which includes a
    // body that is not JSON, the last branch runs.
    log_info(log_target::kUpdate, "update check: up to date (v{})", version);
  } else {
    log_info(log_target::kUpdate, "update check: no version.json data for this platform");
  }
}

}  // namespace

Json update_check_json(const UpdateCheckResult& result) {
  // An absent text becomes null, so the answer has all five keys in every case.
  const auto or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json json = Json::object();
  json["available"] = result.available;
  json["version"] = or_null(result.version);
  json["url"] = or_null(result.url);
  json["local_sha"] = result.local_sha;
  json["remote_sha"] = or_null(result.remote_sha);
  return json;
}

UpdateCheckResult evaluate_update_manifest(std::string_view body, std::string_view local_sha,
                                           std::string_view platform_key) {
  UpdateCheckResult result;
  result.local_sha = trimmed_lower(local_sha);
  const Result<Json> parsed = parse_outside_json(body, JsonLimits{.max_bytes = kManifestBodyLimit});
  if (!parsed) return result;
  const Json& manifest = *parsed;

  const Json* platforms = member(manifest, "platforms");
  const Json* platform = platforms ? member(*platforms, platform_key) : nullptr;
  const std::optional<std::string> sha =
      platform ? string_member(*platform, "sha256") : std::nullopt;
  // From here on `platform` is not null, because a digest can only have come from it; the url
  // lookup below relies on that.
  if (!sha) return result;
  std::string remote = trimmed_lower(*sha);
  if (remote.empty()) return result;

  result.version = string_member(manifest, "version");
  if (std::optional<std::string> url = string_member(*platform, "url")) {
    (is_download_url(*url) ? result.url : result.refused_url) = std::move(*url);
  }
  // Compared before `remote` is moved away in the next step. A local "AB12" and a published " ab12
  // " are both "ab12" by now, so nothing is available.
  result.available = remote != result.local_sha;
  result.remote_sha = std::move(remote);
  return result;
}

std::string update_manifest_url() {
  ManifestSetting& setting = manifest_setting();
  const MutexLock lock(setting.mutex);
  return setting.url;
}

Result<void> set_update_manifest_url(std::string url) {
  // Checked before the lock is taken, so a refused address leaves the earlier setting in force.
  if (!http_address_allowed(url, /*allow_loopback_http=*/true)) {
    return make_error("manifest address must be https (or http to 127.0.0.1): " + url);
  }
  ManifestSetting& setting = manifest_setting();
  const MutexLock lock(setting.mutex);
  setting.url = std::move(url);
  setting.overridden = true;
  return {};
}

UpdateCheckOptions default_update_check_options() {
  ManifestSetting& setting = manifest_setting();
  // Address and flag are read under one lock; update_manifest_url takes the same mutex and must
  // not be called while it is held.
  const MutexLock lock(setting.mutex);
  UpdateCheckOptions options;
  options.manifest_url = setting.url;
  options.allow_loopback_http = setting.overridden;
  return options;
}

UpdateCheckResult check_update(const UpdateCheckOptions& options) {
  std::filesystem::path executable;
  if (options.executable) {
    executable = *options.executable;
  } else {
    std::error_code error;
    executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return failed("current_exe", error.message());
  }
  // Hashed before any network work, so an unreadable executable costs no request.
  Result<std::string> local = file_sha256_hex(executable);
  if (!local) {
    log_info(log_target::kUpdate, "update check failed: sha256 of {}: {}", path_to_text(executable),
             local.error());
    return UpdateCheckResult{};
  }

  init_curl_once();
  // Checked again because a caller may fill the options by hand instead of through
  // set_update_manifest_url.
  if (!http_address_allowed(options.manifest_url, options.allow_loopback_http)) {
    return failed("client", "manifest address is not https: " + options.manifest_url);
  }
  CurlHandle curl(curl_easy_init());
  if (!curl) return failed("client", "curl_easy_init failed");
  char detail[CURL_ERROR_SIZE] = {};
  BodySink sink;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, options.manifest_url.c_str());
  // Covers the first request only; redirects have their own list below, so a loopback http address
  // may still lead only to https.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR,
                   options.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Limits the whole transfer, redirects included. Curl reads 0 as no limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Timeouts must not use signals: checks run on worker threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Lets curl refuse a body by its announced length; collect_body counts the bytes that arrive,
  // for a response that announces none.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kManifestBodyLimit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);

  // An HTTP error status is not a curl error here: a 404 page comes back as CURLE_OK and is
  // evaluated like any body, normally ending as no data for this platform.
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
      return failed("read body",
                    "manifest larger than " + std::to_string(kManifestBodyLimit) + " bytes");
    }
    // Stays 0 when no response came, as with a refused connection, and the step is then named as
    // the fetch.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A response had begun when a status line arrived: the failure is in the body.
    return failed(status != 0 ? "read body" : "fetch version.json", curl_error_text(code, detail));
  }

  // path_to_text is the program's one repair of invalid UTF-8 (into U+FFFD).
  const std::string text = path_to_text(std::filesystem::path(std::move(sink.body)));
  UpdateCheckResult result =
      evaluate_update_manifest(text, std::move(local).value(), kUpdatePlatformKey);
  log_outcome(result);
  return result;
}

}  // namespace vorn
