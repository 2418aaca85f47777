// The `vorn` executable: the desktop program in its WebKitGTK window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ort_pin.h"
#include "main/app_config.h"
#include "main/setup.h"
#include "platform/app_dirs.h"
#include "shell/common/source_options.h"
#include "shell/webkit/app_schemes.h"
#include "shell/webkit/webkit_shell.h"
#include "utils/allocator_tuning.h"
#include "utils/exit_fatal.h"
#include "utils/logging.h"
#include "utils/runtime.h"

namespace vorn {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the application configuration on a thread of its own with an 8 MiB stack, as the
// program always has, and waits for it.
Result<AppConfig> build_app_config_on_large_stack() {
  struct Job {
    std::optional<Result<AppConfig>> config;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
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
  pthread_join(thread, nullptr);
  if (!job.config) exit_fatal("the generated application context failed during creation");
  return std::move(*job.config);
}

// Ends the process once the window has gone. Background tasks and threads are neither joined
// nor cancelled: they end with the process; the library was checkpointed just before.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

constexpr std::string_view kUsageHead = R"(usage: vorn [options]

Opens the VORN photo library in its window. The options replace where it fetches from, for
tests and development:

)";

}  // namespace

void run_app(std::optional<ModelSource> model_source) {
  init_log_ring();
  if (Result<void> installed = install_logger(); !installed) exit_fatal(installed.error());
  if (Result<void> pinned = pin_onnx_runtime(); !pinned) exit_fatal(pinned.error());

  Result<AppConfig> config = build_app_config_on_large_stack();
  if (!config) exit_fatal(config.error());

  if (!gtk_init_check(nullptr, nullptr)) {
    exit_fatal("error while running the application: cannot open the display");
  }
  // The runtime lives as long as the process; it is never destroyed.
  auto* runtime = new Runtime();
  const std::filesystem::path data_dir = app_data_dir(read_app_dirs_env());
  Result<std::shared_ptr<WebKitShell>> shell = WebKitShell::create(*config, data_dir, *runtime);
  if (!shell) exit_fatal("error while running the application: " + shell.error());

  SetupOptions options;
  options.data_dir = data_dir;
  options.app_origin = kAppOrigin;
  options.runtime = runtime;
  options.model_source = std::move(model_source);
  Result<std::shared_ptr<AppState>> state = setup_app(**shell, *config, options);
  if (!state) exit_fatal(state.error());
  (*shell)->set_state(*state);

  // A termination request closes the window like the user would.
  const auto close_window = [](gpointer data) -> gboolean {
    static_cast<WebKitShell*>(data)->close();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, close_window, shell->get());
  g_unix_signal_add(SIGINT, close_window, shell->get());

  gtk_main();
  const Database::FinalHold library_held = (*state)->db->checkpoint_for_exit();
  end_process();
}

}  // namespace vorn

int main(int argc, char** argv) {
  using namespace vorn;
  tune_allocator_for_bulk_reads();
  SourceOptions sources;
  FlagSetters flags;
  add_source_flags(flags, sources);
  Result<bool> help = read_flags(std::vector<std::string_view>(argv + 1, argv + argc), flags);
  if (!help) {
    std::fprintf(stderr, "vorn: %s\n", help.error().c_str());
    return 2;
  }
  if (*help) {
    std::printf("%s%s  --help               this text\n", kUsageHead.data(),
                source_flags_usage().data());
    return 0;
  }
  Result<std::optional<ModelSource>> model_source = apply_source_options(sources);
  if (!model_source) {
    std::fprintf(stderr, "vorn: %s\n", model_source.error().c_str());
    return 2;
  }
  run_app(std::move(model_source).value());
  return 0;
}
