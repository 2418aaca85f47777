// What the program needs of the webview shell beyond events: its one main window. The shells
// (the WebKitGTK window and the loopback development server) implement it; the page's own
// window, dialog and opener operations stay inside each shell.
#pragma once

#include <string>

#include "utils/events.h"
#include "utils/result.h"

namespace vorn {

// The hw_decode setting as a WebKitGTK hardware-acceleration policy.
enum class HardwareAcceleration { kDefault, kAlways, kNever };

struct MainWindowOptions {
  HardwareAcceleration acceleration = HardwareAcceleration::kDefault;
  // The embedded error page the page-load guard navigates to, once per run.
  std::string error_page_url;
};

class Shell : public EventSink {
 public:
  // Creates and shows the main window with the app's start page.
  virtual Result<void> open_main_window(const MainWindowOptions& options) = 0;
};

}  // namespace vorn
