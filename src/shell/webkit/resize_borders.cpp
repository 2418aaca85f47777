#include "shell/webkit/resize_borders.h"

#include <array>

namespace vorn {

namespace {

// Wide enough to find with the mouse, narrow enough to leave the page's title bar and the
// scroll bars theirs. The corners reach further along both edges, as a frame's do.
constexpr int kEdge = 5;
constexpr int kCorner = 12;

struct Border {
  GdkWindowEdge edge;
  GdkCursorType cursor;
  GtkAlign halign;
  GtkAlign valign;
};

// Edges before corners: the later overlay child lies above, so a corner wins where they meet.
constexpr std::array<Border, 8> kBorders = {{
    {GDK_WINDOW_EDGE_NORTH, GDK_TOP_SIDE, GTK_ALIGN_FILL, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH, GDK_BOTTOM_SIDE, GTK_ALIGN_FILL, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_WEST, GDK_LEFT_SIDE, GTK_ALIGN_START, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_EAST, GDK_RIGHT_SIDE, GTK_ALIGN_END, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_NORTH_WEST, GDK_TOP_LEFT_CORNER, GTK_ALIGN_START, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_NORTH_EAST, GDK_TOP_RIGHT_CORNER, GTK_ALIGN_END, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GDK_BOTTOM_LEFT_CORNER, GTK_ALIGN_START, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GDK_BOTTOM_RIGHT_CORNER, GTK_ALIGN_END, GTK_ALIGN_END},
}};

void show_cursor(GtkWidget* box, gpointer data) {
  const auto* border = static_cast<const Border*>(data);
  g_autoptr(GdkCursor) cursor =
      gdk_cursor_new_for_display(gtk_widget_get_display(box), border->cursor);
  gdk_window_set_cursor(gtk_widget_get_window(box), cursor);
}

gboolean begin_resize(GtkWidget* box, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto* border = static_cast<const Border*>(data);
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(box)), border->edge,
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// A maximised or full-screen window has no edge to drag.
gboolean follow_window_state(GtkWidget*, GdkEventWindowState* event, gpointer overlay) {
  constexpr auto kNoEdges = static_cast<GdkWindowState>(
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
  const bool shown = (event->new_window_state & kNoEdges) == 0;
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_EVENT_BOX(child->data)) gtk_widget_set_visible(GTK_WIDGET(child->data), shown);
  }
  return FALSE;
}

}  // namespace

GtkWidget* add_resize_borders(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  for (const Border& border : kBorders) {
    GtkWidget* box = gtk_event_box_new();
    const bool horizontal = border.halign == GTK_ALIGN_FILL;
    const bool vertical = border.valign == GTK_ALIGN_FILL;
    gtk_widget_set_size_request(box, horizontal ? -1 : vertical ? kEdge : kCorner,
                                vertical ? -1 : horizontal ? kEdge : kCorner);
    gtk_widget_set_halign(box, border.halign);
    gtk_widget_set_valign(box, border.valign);
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    auto* data = const_cast<Border*>(&border);
    g_signal_connect_after(box, "realize", G_CALLBACK(show_cursor), data);
    g_signal_connect(box, "button-press-event", G_CALLBACK(begin_resize), data);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  }
  g_signal_connect(window, "window-state-event", G_CALLBACK(follow_window_state), overlay);
  return overlay;
}

}  // namespace vorn
