// The messages between the window's page and the shell. The page's transport posts one JSON
// text per call to the "ipc" script message handler; the shell answers and delivers events by
// running small scripts that call back into window.__VORN_BRIDGE__ (webkit_transport.js).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "main/command_args.h"
#include "utils/json.h"
#include "utils/result.h"

namespace vorn {

// A backend command: its name and the JSON text of its arguments, handed on unparsed.
struct BridgeCommand {
  std::string name;
  std::string body;
};

// One of the shell's own operations ("window" / "minimize"), checked against the permission list.
struct BridgeShellOperation {
  std::string facility;
  std::string operation;
  Json args = Json::object();
};

struct BridgeRequest {
  std::uint64_t id = 0;  // the page's number for the pending call, echoed in the answer
  std::variant<BridgeCommand, BridgeShellOperation> call;
};

// The largest message read: a call body of kMaxCallBodyBytes with every quote escaped, and the
// envelope around it.
inline constexpr std::size_t kMaxBridgeMessageBytes =
    2 * kMaxCallBodyBytes + (std::size_t{64} << 10);

// Reads one posted message. The text must begin with {"token":"TOKEN", exactly as the
// transport writes it, where TOKEN is `token` (the per-run secret of the injected script);
// anything else does not come from it and is refused before it is parsed. Fails, with a reason
// for the log, on that, on a text beyond the outside-JSON limits (kMaxBridgeMessageBytes,
// nesting, members) or not a JSON object, or on a missing or mistyped field.
Result<BridgeRequest> parse_bridge_message(std::string_view text, std::string_view token);

// The script that settles the page's pending call `id`: {"ok": value} or {"err": text}.
std::string answer_script(std::uint64_t id, const Result<Json>& answer);
// The script that hands an event to the page's listeners of `event`.
std::string event_script(std::string_view event, const Json& payload);
// The script that tells the page's resize listeners the window changed size.
std::string resized_script();

// The script injected into the app's pages: the shared shell API and the WebKit transport in
// one function scope, with the token defined for the transport.
std::string shell_script(std::string_view token);

}  // namespace vorn
