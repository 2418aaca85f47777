/*
 * Answers requests of the window's two custom schemes. Each request is checked against its origin,
 * then resolved to embedded bytes or to an open file, wrapped in a stream and finished with one
 * response; refusals finish with a status and an empty body. Local files need two checks to pass
 * before one is opened: the host in the requested URI and the page shown in the requesting view.
 * The stream owns the buffer or descriptor behind it.
 */
#include "shell/webkit/app_schemes.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "main/embedded_assets.h"
#include "shell/common/asset_scope.h"
#include "utils/logging.h"

namespace vorn {

namespace {

void finish_with_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  g_autoptr(GInputStream) empty = g_memory_input_stream_new();
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Goes by the URI the view shows at this moment. A request without a view, or from a view with no
// URI yet, counts as not coming from the app.
bool requested_from_app_page(WebKitURISchemeRequest* request, const AppOrigin& app_origin) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return page != nullptr && is_app_page(page, app_origin);
}

}  // namespace

void answer_app_request(WebKitURISchemeRequest* request, const AppOrigin& app_origin,
                        const std::string& content_security_policy) {
  // Only the one host "app" exists; vorn://other/ must not look like the app's origin.
  if (!is_app_page(webkit_uri_scheme_request_get_uri(request), app_origin)) {
    finish_with_status(request, SOUP_STATUS_NOT_FOUND, "Not Found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<ServedAsset> asset = serve_asset(path != nullptr ? path : "/");
  if (!asset) {
    log_error(log_target::kVorn, "{}", asset.error());
    finish_with_status(request, SOUP_STATUS_NOT_FOUND, "Not Found");
    return;
  }
  // A string of its own, so the C calls below get null-terminated text.
  const std::string content_type(asset->content_type);
  // The stream owns the bytes; the response reads them after this function has returned.
  auto* body = new std::vector<unsigned char>(std::move(asset->body));
  // The bytes object takes over `body`, and the lambda deletes the vector when the last reference
  // goes. Nothing may resize or free the vector after this, or the pointer given here would
  // dangle.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer owned) { delete static_cast<std::vector<unsigned char>*>(owned); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The policy goes out as a response header, so a header list is built by hand; it repeats the
  // content type set on the response above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void answer_asset_request(WebKitURISchemeRequest* request, const AppOrigin& app_origin,
                          const AssetScopeRoots& scope_roots) {
  static const AppOrigin kAssetHost{kAssetScheme, "localhost"};
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::filesystem::path> requested;
  if (is_app_page(uri, kAssetHost) && path != nullptr) requested = decode_asset_request_path(path);
  // `requested` is still empty for another host, a null path or a path that does not decode, so
  // all three get the same 403 as a request from a foreign page.
  if (!requested || !requested_from_app_page(request, app_origin)) {
    finish_with_status(request, SOUP_STATUS_FORBIDDEN, "Forbidden");
    return;
  }
  // The roots are fetched anew for each request, so a changed folder list takes effect at once.
  // The result carries an open descriptor, and the bytes sent come from it rather than from
  // opening the path a second time.
  auto opened = open_scoped_asset(*requested, canonical_scope_roots(scope_roots()));
  if (const auto* refusal = std::get_if<AssetRefusal>(&opened)) {
    if (*refusal == AssetRefusal::kForbidden) {
      log_warn(log_target::kVorn, "asset request outside the allowed folders refused: {}",
               requested->string());
      finish_with_status(request, SOUP_STATUS_FORBIDDEN, "Forbidden");
    } else {
      finish_with_status(request, SOUP_STATUS_NOT_FOUND, "Not Found");
    }
    return;
  }
  ScopedAssetFile& file = std::get<ScopedAssetFile>(opened);
  gboolean uncertain = FALSE;
  // Guessed from the file name alone, since no content is passed; `uncertain` is not consulted.
  g_autofree char* content_type = g_content_type_guess(file.path.c_str(), nullptr, 0, &uncertain);
  g_autofree char* mime_type = g_content_type_get_mime_type(content_type);
  // release() gives up the descriptor and TRUE makes the stream close it, so it is closed once, by
  // the stream.
  g_autoptr(GInputStream) stream = g_unix_input_stream_new(file.fd.release(), TRUE);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size));
  webkit_uri_scheme_response_set_content_type(
      response, mime_type != nullptr ? mime_type : "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace vorn
