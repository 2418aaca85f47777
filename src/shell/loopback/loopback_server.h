// The HTTP side of the loopback development server, bound to 127.0.0.1 only:
//   GET /, GET <asset>        the embedded interface (serve_asset)
//   GET /__shell.js           window.__VORN_SHELL__ over the loopback transport
//   POST /ipc/<command>       JSON arguments in, 200 {"ok": value} or {"err": text} out
//   GET /events               server-sent events: event = backend event name, data = payload
//   GET /asset?path=P         a local file inside the library folders or the thumbnail cache
// Every request must carry the start token or is answered 403: /ipc in the X-Vorn-Token header
// (a header no other site's page can send), /events, /asset and /__shell.js in the "token" query
// parameter, interface assets also by the cookie set when the start page is loaded with it.
// The token is checked before any body is read; a body announced or found above 64 MiB is
// answered 413. Every connection has a thread of its own and serves one request, which it
// must send whole within 10 s (ConnectionThreads) with no pause over 5 s; a slower client is
// closed. At most 256 connections are served at once; the ones beyond wait in a listen backlog
// of SOMAXCONN, so a burst of clients connecting together is answered, none refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "main/app_config.h"
#include "main/app_state.h"
#include "shell/loopback/loopback_shell.h"
#include "utils/result.h"
#include "utils/runtime.h"

namespace httplib {
class Server;
}

namespace vorn {

struct LoopbackServerConfig {
  std::string token;
  std::optional<std::string> dialog_answer;
  SecurityConfig security;  // page policy and the scope of /asset
};

class LoopbackServer {
 public:
  LoopbackServer(LoopbackServerConfig config, std::shared_ptr<LoopbackShell> shell,
                 Runtime& runtime);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port), listening with a backlog of SOMAXCONN, and answers
  // the port bound.
  Result<std::uint16_t> bind(std::uint16_t port);
  // Serves until the process ends. REQUIRES: bind() succeeded.
  // `state` may be null (commands needing it are then refused by the dispatcher).
  Result<void> serve(std::shared_ptr<AppState> state);

 private:
  void add_routes();
  // Sets the listen backlog of the socket bound to `port` to SOMAXCONN, and answers the port.
  Result<std::uint16_t> widen_backlog(std::uint16_t port);

  LoopbackServerConfig config_;
  std::shared_ptr<LoopbackShell> shell_;
  Runtime& runtime_;
  std::shared_ptr<AppState> state_;
  std::uint16_t port_ = 0;
  int listening_socket_ = -1;  // the one bind() made, once made
  std::unique_ptr<httplib::Server> server_;
};

// A new start token: 32 bytes of the kernel's CSPRNG as 64 lower-case hex digits.
Result<std::string> make_start_token();

}  // namespace vorn
