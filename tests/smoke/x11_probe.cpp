// What the real-window smoke test cannot do with xdotool alone, on the virtual display.
//   x11_probe icon-sizes WINDOW   prints the sizes in the window's _NET_WM_ICON ("16x16 32x32"),
//                                 nothing when it has none
//   x11_probe drag-file FILE X Y  shows a small window at X,Y that offers FILE as a dragged file
//                                 (text/uri-list over XDND, as a file manager does), prints
//                                 "ready" once it is shown, and once a drag of it has ended
//                                 "drop accepted" or "drop refused", and exits
// The smoke test drives the pointer itself (xdotool): press on the window, move onto the target,
// release.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int print_icon_sizes(const char* window_text) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_probe: cannot open the display\n");
    return 2;
  }
  const Window window = std::strtoul(window_text, nullptr, 0);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, LONG_MAX,
                         False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
  std::string sizes;
  if (status == Success && type == XA_CARDINAL && format == 32) {
    // Each icon is its width, its height, then width * height pixels; format-32 items come as
    // longs whatever their size.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
      const unsigned long width = items[at];
      const unsigned long height = items[at + 1];
      if (width == 0 || height == 0 || width * height > count - at - 2) break;
      if (!sizes.empty()) sizes += ' ';
      sizes += std::to_string(width) + "x" + std::to_string(height);
      at += 2 + width * height;
    }
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  std::printf("%s\n", sizes.c_str());
  return 0;
}

struct Drag {
  std::string uri;
  bool failed = false;
};

int offer_file(const char* file, int x, int y) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "x11_probe: cannot open the display\n");
    return 2;
  }
  Drag drag;
  g_autofree char* uri = g_filename_to_uri(file, nullptr, nullptr);
  if (uri == nullptr) {
    std::fprintf(stderr, "x11_probe: %s is no absolute path\n", file);
    return 2;
  }
  drag.uri = uri;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "x11_probe drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 60, 60);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(area, "drag-data-get",
                   G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint,
                                   guint, gpointer data) {
                     const std::string& dragged = static_cast<Drag*>(data)->uri;
                     gchar* uris[] = {const_cast<gchar*>(dragged.c_str()), nullptr};
                     gtk_selection_data_set_uris(selection, uris);
                   })),
                   &drag);
  g_signal_connect(
      area, "drag-failed",
      G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) -> gboolean {
        static_cast<Drag*>(data)->failed = true;
        return TRUE;  // no animation of the icon sliding back
      })),
      &drag);
  g_signal_connect(
      area, "drag-end", G_CALLBACK((+[](GtkWidget*, GdkDragContext*, gpointer data) {
        std::printf("%s\n", static_cast<Drag*>(data)->failed ? "drop refused" : "drop accepted");
        std::fflush(stdout);
        gtk_main_quit();
      })),
      &drag);
  g_signal_connect(window, "map-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("ready\n");
                     std::fflush(stdout);
                     return FALSE;
                   })),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "icon-sizes") == 0) return print_icon_sizes(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "drag-file") == 0) {
    return offer_file(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: x11_probe icon-sizes WINDOW | drag-file FILE X Y\n");
  return 2;
}
