// libFuzzer target: a message posted by the window's page, as the WebKit shell reads it, and
// for a command the binding of its body as the dispatcher does, against every argument kind.
// Whatever the bytes, it must answer a value or an error: never crash, hang, or take more
// memory or time than the input's size warrants.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "main/command_args.h"
#include "shell/webkit/bridge_message.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

const std::vector<vorn::ArgSpec>& every_kind() {
  using K = vorn::ArgKind;
  static const std::vector<vorn::ArgSpec> specs = {
      {"id", K::kInteger},
      {"threshold", K::kNumber},
      {"enabled", K::kBool},
      {"path", K::kText},
      {"fileIds", K::kIntegerList},
      {"tags", K::kTextList},
      {"folderId", K::kOptionalInteger},
      {"limit", K::kOptionalUnsigned},
      {"tagIds", K::kOptionalIntegerList},
      {"scope", K::kOptionalDupScope},
  };
  return specs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::Result<vorn::BridgeRequest> request = vorn::parse_bridge_message(text, kToken);
  if (!request) return 0;
  const auto* command = std::get_if<vorn::BridgeCommand>(&request->call);
  if (command == nullptr) return 0;
  vorn::Result<vorn::Json> args = vorn::parse_call_body(command->body, command->name);
  if (!args) return 0;
  // Each kind refused in turn, so every reader sees the value of each key.
  for (const vorn::ArgSpec& spec : every_kind()) {
    (void)vorn::bind_arguments(*args, command->name, {spec});
  }
  return 0;
}
