/*
 * Runs start-up as one fixed sequence in which a failed Result at any step goes to exit_fatal
 * instead of back to the caller.
 */
#include "shell/common/app_start.h"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "ai/ort_pin.h"
#include "utils/exit_fatal.h"
#include "utils/logging.h"

namespace vorn {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the application configuration on a thread of its own with an 8 MiB stack, as the
// program always has, and waits for it.
Result<AppConfig> build_app_config_on_large_stack() {
  struct Job {
    // Stays empty until the thread stores a Result, which tells a build that never finished from
    // one that returned an error.
    std::optional<Result<AppConfig>> config;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return their error number, so `failed` feeds strerror directly; a refused
  // stack size skips creation and ends in the same message.
  int failed = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  if (failed == 0) {
    failed = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          static_cast<Job*>(data)->config.emplace(build_app_config());
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    exit_fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(failed));
  }
  // The thread writes into `job` on this stack frame, so the join must come before `config` is
  // read or the function returns.
  pthread_join(thread, nullptr);
  if (!job.config) exit_fatal("the generated application context failed during creation");
  return std::move(*job.config);
}

}  // namespace

std::shared_ptr<AppState> start_app(const OpenShell& open_shell) {
  init_log_ring();
  if (Result<void> installed = install_logger(); !installed) exit_fatal(installed.error());
  if (Result<void> pinned = pin_onnx_runtime(); !pinned) exit_fatal(pinned.error());

  Result<AppConfig> config = build_app_config_on_large_stack();
  if (!config) exit_fatal(config.error());

  // Must precede setup_app, which takes both the shell and the setup returned here.
  OpenedShell opened = open_shell(*config);
  Result<std::shared_ptr<AppState>> state = setup_app(opened.shell, *config, opened.setup);
  if (!state) exit_fatal(state.error());
  return std::move(state).value();
}

}  // namespace vorn
