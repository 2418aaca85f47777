// vorn-devserver: the real setup, AppState and commands behind a loopback HTTP server instead
// of the window, for end-to-end tests and interface development in any browser.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_config.h"
#include "shell/common/app_start.h"
#include "shell/loopback/devserver_options.h"
#include "shell/loopback/loopback_server.h"
#include "shell/loopback/loopback_shell.h"
#include "utils/allocator_tuning.h"
#include "utils/exit_fatal.h"
#include "utils/runtime.h"

int main(int argc, char** argv) {
  using namespace vorn;
  tune_allocator_for_bulk_reads();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Result<DevserverOptions> options = parse_devserver_options(args);
  if (!options) {
    std::fprintf(stderr, "vorn-devserver: %s\n", options.error().c_str());
    return 2;
  }
  if (options->show_help) {
    std::fwrite(devserver_usage().data(), 1, devserver_usage().size(), stdout);
    return 0;
  }
  Result<std::optional<ModelSource>> model_source = apply_source_options(options->sources);
  if (!model_source) {
    std::fprintf(stderr, "vorn-devserver: %s\n", model_source.error().c_str());
    return 2;
  }

  std::optional<Runtime> runtime;
  std::shared_ptr<LoopbackShell> shell;
  std::optional<LoopbackServer> server;
  std::string token;
  std::string origin;
  std::shared_ptr<AppState> state = start_app([&](const AppConfig& config) -> OpenedShell {
    Result<std::string> made_token = make_start_token();
    if (!made_token) exit_fatal(made_token.error());
    token = std::move(made_token).value();
    runtime.emplace();
    shell = std::make_shared<LoopbackShell>();
    server.emplace(
        LoopbackServerConfig{
            .token = token, .dialog_answer = options->dialog_answer, .security = config.security},
        shell, *runtime);
    // Bound before setup, since the page origin (and so the error page) names the port;
    // requests wait in the backlog until setup has finished and serving begins.
    Result<std::uint16_t> port = server->bind(options->port);
    if (!port) exit_fatal(port.error());
    origin = "http://127.0.0.1:" + std::to_string(*port);
    return {*shell,
            {.data_dir = options->data_dir,
             .model_dir = options->model_dir,
             .app_origin = origin,
             .runtime = &*runtime,
             .model_source = std::move(model_source).value()}};
  });

  std::printf("vorn-devserver %s/?token=%s\n", origin.c_str(), token.c_str());
  std::fflush(stdout);
  if (Result<void> served = server->serve(std::move(state)); !served) {
    exit_fatal(served.error());
  }
  return 0;
}
