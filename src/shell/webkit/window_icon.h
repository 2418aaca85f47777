// The window's icon, made from the interface's own icon in the embedded assets, so the window
// and its taskbar entry are recognisable without any file installed beside the program.
#pragma once

#include <gtk/gtk.h>

namespace vorn {

// Gives `window` the embedded icon in the sizes window managers and taskbars ask for. An icon
// that cannot be read is logged and leaves the window with none.
void set_window_icon(GtkWindow* window);

}  // namespace vorn
