// Resize borders for the window without a system frame. On Windows a frameless window keeps the
// system's resize borders; under an X11 window manager an undecorated window has none, so the
// mouse could not resize it at all.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vorn {

// The page's custom property that holds the width of the band the borders take, in CSS pixels.
// The app's pages keep everything a press is meant for out of that band.
inline constexpr char kWindowEdgeProperty[] = "--window-edge";

// Puts `view` under thin strips along the window's four edges, with the first pixels of each
// edge from a corner taken by that corner. Over each the pointer shows that edge's resize
// cursor, and a press of the first button asks the window manager to resize the window from
// there (gtk_window_begin_resize_drag). They take no room from `view` and draw nothing; the
// app's pages see the band's width in kWindowEdgeProperty and keep their controls clear of it,
// so a press on a control always reaches the control. While the window is maximised or full
// screen the strips step aside and the property is left to the page (its own value: no band).
// Answers the widget to add to `window` in place of `view`.
// REQUIRES: `view` has no parent yet; called once, before the window is shown.
GtkWidget* add_resize_borders(GtkWindow* window, WebKitWebView* view);

}  // namespace vorn
