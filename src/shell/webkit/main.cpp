// The `vorn` executable: the desktop program in its WebKitGTK window.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "main/app_config.h"
#include "main/app_state.h"
#include "platform/app_dirs.h"
#include "shell/common/app_start.h"
#include "shell/common/source_options.h"
#include "shell/webkit/app_schemes.h"
#include "shell/webkit/webkit_shell.h"
#include "utils/allocator_tuning.h"
#include "utils/exit_fatal.h"
#include "utils/runtime.h"

namespace vorn {

namespace {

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
  std::shared_ptr<WebKitShell> shell;
  std::shared_ptr<AppState> state = start_app([&](const AppConfig& config) -> OpenedShell {
    if (!gtk_init_check(nullptr, nullptr)) {
      exit_fatal("error while running the application: cannot open the display");
    }
    // The runtime lives as long as the process; it is never destroyed.
    auto* runtime = new Runtime();
    const std::filesystem::path data_dir = app_data_dir(read_app_dirs_env());
    Result<std::shared_ptr<WebKitShell>> made = WebKitShell::create(config, data_dir, *runtime);
    if (!made) exit_fatal("error while running the application: " + made.error());
    shell = std::move(made).value();
    SetupOptions setup;
    setup.data_dir = data_dir;
    setup.app_origin = kAppOrigin;
    setup.runtime = runtime;
    setup.model_source = std::move(model_source);
    return {*shell, std::move(setup)};
  });
  shell->set_state(state);

  // A termination request closes the window like the user would.
  const auto close_window = [](gpointer data) -> gboolean {
    static_cast<WebKitShell*>(data)->close();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, close_window, shell.get());
  g_unix_signal_add(SIGINT, close_window, shell.get());

  gtk_main();
  const Database::FinalHold library_held = state->db->checkpoint_for_exit();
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
