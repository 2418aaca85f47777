#include "shell/webkit/resize_borders.h"

#include <array>
#include <string>

#include "shell/webkit/app_schemes.h"

namespace vorn {

namespace {

// Wide enough to find with the mouse, narrow enough to cost the page little. The corners reach
// further along both edges, as a frame's do, but no further in than the edges.
constexpr int kEdge = 5;
constexpr int kCorner = 12;
constexpr int kFill = -1;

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

// What the window's state switches: the strips and the band the page leaves them.
struct Borders {
  GtkWidget* overlay;
  WebKitUserContentManager* content;
  WebKitUserStyleSheet* band;
  bool shown;
};

// A user sheet's !important outranks the page's own value of the property.
WebKitUserStyleSheet* band_style_sheet() {
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string css = std::string(":root { ") + kWindowEdgeProperty + ": " +
                          std::to_string(kEdge) + "px !important; }";
  return webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
}

// A user sheet added or removed restyles the pages already shown as well as the next ones.
void show_borders(Borders& borders, bool shown) {
  if (borders.shown == shown) return;
  borders.shown = shown;
  if (shown) {
    webkit_user_content_manager_add_style_sheet(borders.content, borders.band);
  } else {
    webkit_user_content_manager_remove_style_sheet(borders.content, borders.band);
  }
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(borders.overlay));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_EVENT_BOX(child->data)) gtk_widget_set_visible(GTK_WIDGET(child->data), shown);
  }
}

void free_borders(gpointer data, GClosure*) {
  auto* borders = static_cast<Borders*>(data);
  webkit_user_style_sheet_unref(borders->band);
  g_object_unref(borders->content);
  delete borders;
}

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
gboolean follow_window_state(GtkWidget*, GdkEventWindowState* event, gpointer borders) {
  constexpr auto kNoEdges = static_cast<GdkWindowState>(
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
  show_borders(*static_cast<Borders*>(borders), (event->new_window_state & kNoEdges) == 0);
  return FALSE;
}

// One strip of `border`, `width` x `height` (kFill: the whole edge).
void add_strip(GtkOverlay* overlay, const Border& border, int width, int height) {
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, width, height);
  gtk_widget_set_halign(box, border.halign);
  gtk_widget_set_valign(box, border.valign);
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
  auto* data = const_cast<Border*>(&border);
  g_signal_connect_after(box, "realize", G_CALLBACK(show_cursor), data);
  g_signal_connect(box, "button-press-event", G_CALLBACK(begin_resize), data);
  gtk_overlay_add_overlay(overlay, box);
}

}  // namespace

GtkWidget* add_resize_borders(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  for (const Border& border : kBorders) {
    if (border.halign == GTK_ALIGN_FILL) {
      add_strip(GTK_OVERLAY(overlay), border, kFill, kEdge);
    } else if (border.valign == GTK_ALIGN_FILL) {
      add_strip(GTK_OVERLAY(overlay), border, kEdge, kFill);
    } else {
      // A corner: an arm along each of its edges, within the band.
      add_strip(GTK_OVERLAY(overlay), border, kCorner, kEdge);
      add_strip(GTK_OVERLAY(overlay), border, kEdge, kCorner);
    }
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  auto* borders = new Borders{overlay, WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)),
                              band_style_sheet(), false};
  show_borders(*borders, true);
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(follow_window_state), borders,
                        free_borders, static_cast<GConnectFlags>(0));
  return overlay;
}

}  // namespace vorn
