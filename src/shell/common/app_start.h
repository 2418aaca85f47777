// The one start-up road of both executables, the window (`vorn`) and the development server
// (`vorn-devserver`), from the log ring to a finished setup. The end-to-end tests drive the
// server, so they start the program the way the window does; each shell brings only its own
// part: the shell itself and what setup must know of it.
#pragma once

#include <functional>
#include <memory>

#include "main/app_config.h"
#include "main/app_state.h"
#include "main/setup.h"
#include "main/shell.h"

namespace vorn {

// What a shell hands the start once it stands: itself, and setup's options (its page origin,
// its runtime and the folders and model source of its command line).
struct OpenedShell {
  Shell& shell;
  SetupOptions setup;
};

// Makes the shell from the application configuration (and whatever the shell needs first: a
// display, a bound port). It ends the process itself when it cannot.
using OpenShell = std::function<OpenedShell(const AppConfig& config)>;

// Installs the log ring and the logger, pins ONNX Runtime, builds the application configuration
// on a thread of its own with an 8 MiB stack, opens the shell with it and runs setup through
// that shell. Answers the state setup built; every failure ends the process with its message.
std::shared_ptr<AppState> start_app(const OpenShell& open_shell);

}  // namespace vorn
