// Resize borders for the window without a system frame. On Windows a frameless window keeps the
// system's resize borders; under an X11 window manager an undecorated window has none, so the
// mouse could not resize it at all.
#pragma once

#include <gtk/gtk.h>

namespace vorn {

// Puts `content` under thin strips along the window's four edges and squares at its corners.
// Over each the pointer shows that edge's resize cursor, and a press of the first button asks
// the window manager to resize the window from there (gtk_window_begin_resize_drag). They take
// no room from `content`, draw nothing, and step aside while the window is maximised or full
// screen. Answers the widget to add to `window` in place of `content`.
// REQUIRES: `content` has no parent yet; called once, before the window is shown.
GtkWidget* add_resize_borders(GtkWindow* window, GtkWidget* content);

}  // namespace vorn
