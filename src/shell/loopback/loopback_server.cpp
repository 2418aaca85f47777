#include "shell/loopback/loopback_server.h"

#include <gio/gio.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_shell_scripts.h"
#include "main/dispatcher.h"
#include "main/embedded_assets.h"
#include "shell/common/asset_scope.h"
#include "shell/common/asset_scope_roots.h"
#include "shell/common/random_token.h"
#include "shell/loopback/connection_threads.h"
#include "utils/logging.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kTokenHeader[] = "X-Vorn-Token";
constexpr char kTokenCookie[] = "vorn_token";
// How long an idle event stream waits before it probes the connection with a comment line.
constexpr std::chrono::seconds kEventKeepAlive{5};
// The largest request body taken. The biggest the page sends is a list of photo ids, a few
// bytes each, or a short text: 64 MiB holds millions of ids and still bounds what one request
// can make the server hold in memory.
constexpr std::size_t kMaxRequestBody = std::size_t{64} << 20;
constexpr std::chrono::seconds kIdleTimeout{5};

// A route's handler, run once the request is read whole: from then on the connection is no
// longer held to the request deadline (ConnectionThreads).
template <class Handler>
auto once_read(Handler handler) {
  return
      [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        ConnectionThreads::request_read();
        handler(request, response);
      };
}

// Compares in time independent of where the texts first differ.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

std::string_view cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const std::size_t end = cookies.find(';');
    std::string_view pair = cookies.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return {};
}

bool is_ipc(const httplib::Request& request) { return request.path.starts_with("/ipc/"); }

// Only the embedded interface files may be fetched with the cookie: they hold nothing secret,
// while commands, events, local files and the shell script (which holds the token) need the
// token itself.
bool cookie_suffices(const httplib::Request& request) {
  return request.method == "GET" && request.path != "/__shell.js" && request.path != "/events" &&
         request.path != "/asset";
}

bool carries_token(const httplib::Request& request, std::string_view token) {
  if (is_ipc(request)) return same_token(request.get_header_value(kTokenHeader), token);
  if (request.has_param("token") && same_token(request.get_param_value("token"), token)) {
    return true;
  }
  return cookie_suffices(request) &&
         same_token(cookie_value(request.get_header_value("Cookie"), kTokenCookie), token);
}

// The body length the request announces, absent when it announces none (or a chunked body,
// which the server's own limit stops as it arrives).
std::optional<std::uint64_t> announced_body_length(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

void refuse(httplib::Response& response, int status, std::string_view text) {
  response.status = status;
  response.set_content(std::string(text), "text/plain");
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string shell_script(const LoopbackServerConfig& config) {
  Json loopback = {{"token", config.token}, {"dialogAnswer", nullptr}};
  if (config.dialog_answer) loopback["dialogAnswer"] = *config.dialog_answer;
  // ASCII escapes keep any path the dialog answers intact inside the script.
  return "(function () {\n" + std::string(kShellApiJs) +
         "\nconst loopbackConfig = " + loopback.dump(-1, ' ', true, Json::error_handler_t::replace) +
         ";\n" + std::string(kLoopbackTransportJs) + "\n})();\n";
}

std::string guess_content_type(const fs::path& path) {
  gboolean uncertain = FALSE;
  g_autofree char* content_type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  g_autofree char* mime_type = g_content_type_get_mime_type(content_type);
  return mime_type != nullptr ? mime_type : "application/octet-stream";
}

Result<std::string> read_all(int fd, std::uint64_t size_hint) {
  std::string bytes;
  bytes.reserve(size_hint);
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> make_start_token() { return make_random_token(32); }

LoopbackServer::LoopbackServer(LoopbackServerConfig config, std::shared_ptr<LoopbackShell> shell,
                               Runtime& runtime)
    : config_(std::move(config)),
      shell_(std::move(shell)),
      runtime_(runtime),
      server_(std::make_unique<httplib::Server>()) {
  // Created when the server starts listening, so after bind() has told the port.
  server_->new_task_queue = [this] { return new ConnectionThreads({.port = port_}); };
  // The pause allowed between two reads of a request, and on an idle connection.
  server_->set_read_timeout(kIdleTimeout);
  server_->set_keep_alive_timeout(kIdleTimeout.count());
  // One request per connection: the server reads no body of a request it refused, and would
  // take those bytes, however many, for the next request on the same connection.
  server_->set_keep_alive_max_count(1);
  server_->set_payload_max_length(kMaxRequestBody);
  // The library listens with a backlog of 5, which a burst of clients connecting at once
  // overflows, so some are refused; the socket it binds is noted here for bind() to widen it.
  server_->set_socket_options([this](int socket) {
    httplib::default_socket_options(socket);
    listening_socket_ = socket;
  });
  add_routes();
}

LoopbackServer::~LoopbackServer() = default;

Result<std::uint16_t> LoopbackServer::bind(std::uint16_t port) {
  if (port == 0) {
    const int bound = server_->bind_to_any_port(kHost);
    if (bound <= 0) return make_error("cannot bind 127.0.0.1 to a free port");
    return widen_backlog(static_cast<std::uint16_t>(bound));
  }
  if (!server_->bind_to_port(kHost, port)) {
    return make_error("cannot bind 127.0.0.1:" + std::to_string(port));
  }
  return widen_backlog(port);
}

Result<std::uint16_t> LoopbackServer::widen_backlog(std::uint16_t port) {
  // Listening again on a listening socket only sets its backlog.
  if (::listen(listening_socket_, SOMAXCONN) != 0) {
    return make_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                      std::system_category().message(errno));
  }
  port_ = port;
  return port;
}

Result<void> LoopbackServer::serve(std::shared_ptr<AppState> state) {
  state_ = std::move(state);
  if (!server_->listen_after_bind()) return make_error("the server stopped listening");
  return {};
}

void LoopbackServer::add_routes() {
  using httplib::Request;
  using httplib::Response;
  using httplib::Server;

  // Runs once the headers are in and before any body byte is read.
  server_->set_pre_routing_handler([this](const Request& request, Response& response) {
    if (!carries_token(request, config_.token)) {
      refuse(response, 403, "Forbidden");
      return Server::HandlerResponse::Handled;
    }
    if (announced_body_length(request).value_or(0) > kMaxRequestBody) {
      refuse(response, 413, "Payload Too Large");
      return Server::HandlerResponse::Handled;
    }
    // The library compresses every text answer (each command's, each page load's script)
    // with brotli at its slowest quality for a client that accepts it, which on loopback costs
    // far more than it saves. Without the header it sends the body as it is. The request is
    // the server's own, not a constant: only this handler's view of it is const.
    const_cast<Request&>(request).headers.erase("Accept-Encoding");
    return Server::HandlerResponse::Unhandled;
  });

  server_->Get("/__shell.js",
               once_read([script = shell_script(config_)](const Request&, Response& response) {
                 response.set_header("Cache-Control", "no-store");
                 response.set_content(script, "text/javascript");
               }));

  server_->Post(R"(/ipc/([^/]+))", once_read([this](const Request& request, Response& response) {
                  std::promise<Result<Json>> answered;
                  std::future<Result<Json>> answer = answered.get_future();
                  const CommandContext context{state_, shell_, &runtime_};
                  dispatch_command(
                      context, request.matches[1].str(), request.body,
                      [&answered](Result<Json> result) { answered.set_value(std::move(result)); });
                  Result<Json> result = answer.get();
                  const Json reply = result.ok() ? Json{{"ok", std::move(result).value()}}
                                                 : Json{{"err", result.error()}};
                  response.set_content(dump_json(reply), "application/json");
                }));

  server_->Get("/events", once_read([this](const Request&, Response& response) {
                 std::shared_ptr<EventSubscription> subscription = shell_->subscribe();
                 response.set_header("Cache-Control", "no-store");
                 response.set_chunked_content_provider(
                     "text/event-stream",
                     [subscription, opened = false](std::size_t, httplib::DataSink& sink) mutable {
                       // A first comment line sends the headers at once, so the page sees the
                       // stream open.
                       if (!opened) {
                         opened = true;
                         return sink.write(": open\n\n", 8);
                       }
                       std::optional<std::string> framed = subscription->next(kEventKeepAlive);
                       if (!sink.is_writable()) return false;
                       if (!framed)
                         return sink.write(":\n\n", 3);  // detects a reader that went away
                       return sink.write(framed->data(), framed->size());
                     },
                     [subscription](bool) { subscription->close(); });
               }));

  server_->Get(
      "/asset", once_read([this](const Request& request, Response& response) {
        const fs::path requested(request.get_param_value("path"));
        // A NUL would cut the path short at the system call and name another file than the one
        // checked; a relative path has no place in the scope.
        if (!requested.is_absolute() || requested.native().find('\0') != std::string::npos) {
          refuse(response, 403, "Forbidden");
          return;
        }
        auto opened = open_scoped_asset(
            requested, canonical_scope_roots(asset_scope_roots(config_.security, state_.get())));
        if (const auto* refusal = std::get_if<AssetRefusal>(&opened)) {
          if (*refusal == AssetRefusal::kForbidden) {
            log_warn(log_target::kVorn, "asset request outside the allowed folders refused: {}",
                     requested.string());
            refuse(response, 403, "Forbidden");
          } else {
            refuse(response, 404, "Not Found");
          }
          return;
        }
        const ScopedAssetFile& file = std::get<ScopedAssetFile>(opened);
        auto bytes = read_all(file.fd.get(), file.size);
        if (!bytes) {
          refuse(response, 500, bytes.error());
          return;
        }
        response.set_content(std::move(bytes).value(), guess_content_type(file.path));
      }));

  server_->Get(
      ".*", once_read([this](const Request& request, Response& response) {
        auto asset = serve_asset(request.path);
        if (!asset) {
          refuse(response, 404, asset.error());
          return;
        }
        response.set_header("Content-Security-Policy", config_.security.content_security_policy);
        if (request.has_param("token")) {
          // Lets the page's own files (scripts, styles, icons) load without the token in their URL.
          response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + config_.token +
                                                "; Path=/; HttpOnly; SameSite=Strict");
        }
        const std::vector<unsigned char>& body = asset->body;
        response.set_content(std::string(body.begin(), body.end()),
                             std::string(asset->content_type));
      }));
}

}  // namespace vorn
