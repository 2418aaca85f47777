// The window's resize borders under a real window manager (openbox on the virtual display):
// the pointer, driven through XTest as a mouse would move it, shows the resize cursor on an edge
// or a corner, and a drag from there resizes the window, while a press on one of the page's
// controls beside an edge reaches that control.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "page_driver.h"
#include "shell/webkit/webkit_shell.h"
#include "update/update_check.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

// Each wait ends as soon as its state holds; this only ends a run that has already failed.
constexpr std::chrono::seconds kLimit{20};
// Pixels a dragged edge may land from where the drag put it.
constexpr int kSlack = 3;

bool has_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &count, &remaining, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type != None && count > 0;
}

// A window manager announces itself on the root window (EWMH), and marks each window it has
// taken over, placed and mapped with WM_STATE (ICCCM).
bool window_manager_running(Display* display) {
  return has_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
}
bool managed(Display* display, GtkWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  return shown != nullptr && has_property(display, GDK_WINDOW_XID(shown), "WM_STATE");
}

// The cursor the display shows at the pointer: that of the innermost window under it, or of
// the nearest parent that has one.
GdkCursorType cursor_at_pointer() {
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
       window != nullptr; window = gdk_window_get_parent(window)) {
    if (GdkCursor* cursor = gdk_window_get_cursor(window))
      return gdk_cursor_get_cursor_type(cursor);
  }
  return GDK_X_CURSOR;  // the root window's
}

// The widget whose window is under the pointer.
GtkWidget* widget_at_pointer() {
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  gpointer widget = nullptr;
  if (window != nullptr) gdk_window_get_user_data(window, &widget);
  return static_cast<GtkWidget*>(widget);
}

// Whether no client holds the pointer: the window manager ends its move or resize, and lets
// the pointer go, only once it has seen the button released.
bool pointer_free(Display* display) {
  const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grabbed != GrabSuccess) return false;
  XUngrabPointer(display, CurrentTime);
  XFlush(display);
  return true;
}

struct Geometry {
  int x, y, width, height;
};

class ResizeBordersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::install_test_logger();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // A connection of the test's own for the fake pointer, apart from the one GTK reads.
    pointer_display_ = XOpenDisplay(nullptr);
    ASSERT_NE(pointer_display_, nullptr);
    int event_base, error_base, major, minor;
    ASSERT_TRUE(XTestQueryExtension(pointer_display_, &event_base, &error_base, &major, &minor));

    gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &window_manager_, &error))
        << "openbox (a test package of scripts/bootstrap): " << error->message;
    ASSERT_TRUE(pump_until([] { return window_manager_running(pointer_display_); }, kLimit));

    base_ = new fs::path(fs::temp_directory_path() / ("vorn-resize-" + std::to_string(::getpid())));
    fs::remove_all(*base_);
    // The page checks for updates when it starts: at a loopback port where nothing listens.
    ASSERT_TRUE(set_update_manifest_url("http://127.0.0.1:9/version.json"));
    Result<AppConfig> config = build_app_config();
    ASSERT_TRUE(config) << config.error();
    runtime_ = new Runtime(1, 1);
    Result<std::shared_ptr<WebKitShell>> shell =
        WebKitShell::create(*config, *base_ / "data", *runtime_);
    ASSERT_TRUE(shell) << shell.error();
    shell_ = new std::shared_ptr<WebKitShell>(*shell);
    ASSERT_TRUE((*shell_)->open_main_window(MainWindowOptions{}));
    view_ = test::find_web_view();
    ASSERT_NE(view_, nullptr);
    window_ = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
    // Placed and mapped by the window manager, at the size the configuration asks for.
    ASSERT_TRUE(pump_until(
        [] {
          return managed(pointer_display_, window_) && gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
                 geometry().width == 1270 && geometry().height == 800;
        },
        kLimit));
  }

  static void TearDownTestSuite() {
    if (window_manager_ != 0) {
      ::kill(window_manager_, SIGTERM);
      ::waitpid(window_manager_, nullptr, 0);
      g_spawn_close_pid(window_manager_);
    }
    if (base_ != nullptr) fs::remove_all(*base_);
  }

  // The window's area on the screen, as the display has it now.
  static Geometry geometry() {
    Geometry now{};
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (window == nullptr) return now;
    gdk_window_get_origin(window, &now.x, &now.y);
    now.width = gdk_window_get_width(window);
    now.height = gdk_window_get_height(window);
    return now;
  }

  static void move_pointer(int x, int y) {
    XTestFakeMotionEvent(pointer_display_, -1, x, y, CurrentTime);
    XFlush(pointer_display_);
  }
  static void press(bool down) {
    XTestFakeButtonEvent(pointer_display_, 1, down ? True : False, CurrentTime);
    XFlush(pointer_display_);
  }

  static inline Display* pointer_display_ = nullptr;
  static inline GPid window_manager_ = 0;
  static inline fs::path* base_ = nullptr;
  static inline Runtime* runtime_ = nullptr;
  static inline std::shared_ptr<WebKitShell>* shell_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
  static inline GtkWindow* window_ = nullptr;
};

TEST_F(ResizeBordersTest, a_drag_on_an_edge_or_a_corner_resizes_the_window) {
  // Where the press lands (a fraction of the window's width and height, then pixels in from
  // that point), the cursor shown there, and how far the pointer is dragged. Each drag makes
  // the window smaller, so that the pointer stays on the screen wherever the window was placed.
  struct Case {
    const char* what;
    double across, down;
    int inset_x, inset_y;
    GdkCursorType cursor;
    int dx, dy;
  };
  const Case cases[] = {
      {"the right edge", 1, 0.5, -2, 0, GDK_RIGHT_SIDE, -80, 0},
      {"the bottom-right corner", 1, 1, -3, -3, GDK_BOTTOM_RIGHT_CORNER, -60, -50},
      {"the top edge, above the page's title bar", 0.5, 0, 0, 1, GDK_TOP_SIDE, 0, 30},
      {"the top-left corner", 0, 0, 3, 3, GDK_TOP_LEFT_CORNER, 50, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Geometry before = geometry();
    const int x = before.x + static_cast<int>(c.across * before.width) + c.inset_x;
    const int y = before.y + static_cast<int>(c.down * before.height) + c.inset_y;
    move_pointer(x, y);
    EXPECT_TRUE(pump_until([&] { return cursor_at_pointer() == c.cursor; }, kLimit))
        << "cursor " << cursor_at_pointer() << " at " << x << "," << y << " on the window at "
        << before.x << "," << before.y << " " << before.width << "x" << before.height;

    // The window manager follows the pointer once it has taken it over after the press: the
    // pointer goes on moving (by a pixel to and fro at the end) until the window has the size
    // of the drag.
    press(true);
    // The edges the drag moves: the left or top one when the press was on it.
    const int width_change = c.across == 0 ? -c.dx : c.dx;
    const int height_change = c.down == 0 ? -c.dy : c.dy;
    // The whole geometry, place included: the window manager may move the window after it
    // resized it, and the next case measures from where the window stands.
    const Geometry expected{before.x + (c.across == 0 ? c.dx : 0),
                            before.y + (c.down == 0 ? c.dy : 0), before.width + width_change,
                            before.height + height_change};
    // Within a few pixels: under load the window manager may start the drag from where the
    // pointer is when it takes the press over, a pixel or two on from the press itself.
    const auto dragged = [&] {
      const Geometry now = geometry();
      return std::abs(now.x - expected.x) <= kSlack && std::abs(now.y - expected.y) <= kSlack &&
             std::abs(now.width - expected.width) <= kSlack &&
             std::abs(now.height - expected.height) <= kSlack;
    };
    int step = 0;
    EXPECT_TRUE(pump_until(
        [&] {
          move_pointer(x + c.dx + step % 2, y + c.dy);
          ++step;
          return dragged();
        },
        kLimit));
    press(false);
    move_pointer(x + c.dx, y + c.dy);
    EXPECT_TRUE(pump_until(dragged, kLimit));
    EXPECT_TRUE(pump_until([] { return pointer_free(pointer_display_); }, kLimit))
        << "the window manager still holds the pointer after the drag";
    const Geometry after = geometry();
    EXPECT_NEAR(after.width, before.width + width_change, kSlack);
    EXPECT_NEAR(after.height, before.height + height_change, kSlack);
    // A drag on the left or top edge keeps the right or bottom one in place.
    EXPECT_NEAR(after.x + after.width, before.x + before.width + (c.across == 0 ? 0 : c.dx),
                kSlack);
    EXPECT_NEAR(after.y + after.height, before.y + before.height + (c.down == 0 ? 0 : c.dy),
                kSlack);
  }
}

TEST_F(ResizeBordersTest, a_press_on_a_control_at_an_edge_reaches_the_control) {
  // The array of whole numbers `body` answers.
  const auto numbers = [](const std::string& body) {
    std::vector<int> values;
    std::stringstream text(test::run_in_page(view_, body));
    for (std::string value; std::getline(text, value, ',');)
      values.push_back(std::atoi(value.c_str()));
    return values;
  };
  ASSERT_TRUE(pump_until(
      [] { return test::poll_page(view_, "return document.readyState;") == "complete"; }, kLimit));
  // The photos view, made taller than the window, scrolls with its scroll bar at the right.
  ASSERT_EQ(test::run_in_page(view_,
                              "const view = document.getElementById('view-photos');"
                              "const tall = document.createElement('div');"
                              "tall.style.flex = '0 0 6000px';"
                              "view.append(tall); view.scrollTop = 0; return view.scrollTop;"),
            "0");
  const Geometry before = geometry();

  // The scroll bar's outermost column, a little below its top: on the thumb.
  const std::vector<int> view = numbers(
      "const box = document.getElementById('view-photos').getBoundingClientRect();"
      "return [Math.ceil(box.right) - 1, Math.round(box.top)];");
  ASSERT_EQ(view.size(), 2u);
  const int bar_x = before.x + view[0];
  const int bar_y = before.y + view[1] + 20;
  move_pointer(bar_x, bar_y);
  EXPECT_TRUE(pump_until([] { return widget_at_pointer() == GTK_WIDGET(view_); }, kLimit))
      << "a resize border over the scroll bar at " << bar_x << "," << bar_y;
  press(true);
  int step = 0;
  const auto scrolled = [] {
    return test::poll_page(view_, "return document.getElementById('view-photos').scrollTop > 0;") ==
           "true";
  };
  EXPECT_TRUE(pump_until(
      [&] {
        move_pointer(bar_x, bar_y + std::min(++step, 100));
        return scrolled();
      },
      kLimit));
  press(false);
  const Geometry after = geometry();
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);

  // The close button's top right pixel asks the window to close (held off here, so that the
  // window stays for the rest of the suite).
  bool asked_to_close = false;
  const gulong handler = g_signal_connect(
      window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer asked) -> gboolean {
        *static_cast<bool*>(asked) = true;
        return TRUE;
      }),
      &asked_to_close);
  const std::vector<int> close = numbers(
      "const box = document.getElementById('btn-win-close').getBoundingClientRect();"
      "return [Math.ceil(box.right) - 1, Math.round(box.top)];");
  ASSERT_EQ(close.size(), 2u);
  const int close_x = after.x + close[0];
  const int close_y = after.y + close[1];
  move_pointer(close_x, close_y);
  EXPECT_TRUE(pump_until([] { return widget_at_pointer() == GTK_WIDGET(view_); }, kLimit))
      << "a resize border over the close button at " << close_x << "," << close_y;
  press(true);
  press(false);
  EXPECT_TRUE(pump_until([&] { return asked_to_close; }, kLimit));
  g_signal_handler_disconnect(window_, handler);
}

TEST_F(ResizeBordersTest, a_maximised_window_leaves_its_edges_to_the_page) {
  // The right edge's middle, where a border would be, as the window stands now.
  const auto point_at_right_edge = [] {
    const Geometry now = geometry();
    move_pointer(now.x + now.width - 2, now.y + now.height / 2);
  };
  // Maximised, the window spans the screen (no panel takes a part of it).
  const int screen_width = DisplayWidth(pointer_display_, DefaultScreen(pointer_display_));
  gtk_window_maximize(window_);
  ASSERT_TRUE(pump_until(
      [&] { return gtk_window_is_maximized(window_) && geometry().width == screen_width; },
      kLimit));
  point_at_right_edge();
  EXPECT_TRUE(pump_until([] { return widget_at_pointer() == GTK_WIDGET(view_); }, kLimit));
  // The page's title bar, away from the band the borders took: its top and its right end's
  // distance from the window's right edge.
  const auto titlebar_inset = [] {
    return test::poll_page(view_,
                           "const box = document.getElementById('titlebar')"
                           ".getBoundingClientRect();"
                           "return `${box.top},${innerWidth - box.right}`;");
  };
  EXPECT_TRUE(pump_until([&] { return titlebar_inset() == "0,0"; }, kLimit)) << titlebar_inset();

  gtk_window_unmaximize(window_);
  ASSERT_TRUE(pump_until(
      [&] { return !gtk_window_is_maximized(window_) && geometry().width < screen_width; },
      kLimit));
  point_at_right_edge();
  EXPECT_TRUE(pump_until([] { return cursor_at_pointer() == GDK_RIGHT_SIDE; }, kLimit))
      << "cursor " << cursor_at_pointer() << " over a "
      << (widget_at_pointer() != nullptr ? G_OBJECT_TYPE_NAME(widget_at_pointer()) : "nothing");
  EXPECT_TRUE(pump_until([&] { return titlebar_inset() == "5,5"; }, kLimit)) << titlebar_inset();
}

}  // namespace
}  // namespace vorn
