// The product's shell: one undecorated GTK window with a WebKitWebView showing the embedded
// interface from "vorn://app/". The page reaches the backend and the shell's own operations
// through the injected window.__VORN_SHELL__ (the shared shell API over the WebKit transport);
// only the operations of the permission list are served, and only to the app's own main frame.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_config.h"
#include "main/app_state.h"
#include "main/page_load_guard.h"
#include "main/shell.h"
#include "shell/webkit/bridge_message.h"
#include "utils/result.h"
#include "utils/runtime.h"

namespace vorn {

class WebKitShell final : public Shell, public std::enable_shared_from_this<WebKitShell> {
 public:
  // `data_dir` holds the webview's own storage (local storage survives a restart) and the
  // thumbnail cache the asset scheme may serve. Fails only when the per-run bridge token
  // cannot be made.
  // REQUIRES: gtk_init has run; every method but emit runs on the GTK main thread.
  static Result<std::shared_ptr<WebKitShell>> create(AppConfig config,
                                                     std::filesystem::path data_dir,
                                                     Runtime& runtime);
  ~WebKitShell() override;
  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  // From any thread; the page receives events in emit order on the GTK main thread.
  void emit(std::string_view event, const Json& payload) override;
  Result<void> open_main_window(const MainWindowOptions& options) override;

  // Hands the shared state to the commands and the asset scheme once setup has finished;
  // commands that need it are answered with the dispatcher's "not available" text until then.
  void set_state(std::shared_ptr<AppState> state);
  // Closes the window, which ends the GTK main loop (ends it directly when no window is open).
  void close();

 private:
  struct PendingAnswer;
  WebKitShell(AppConfig config, std::filesystem::path data_dir, Runtime& runtime,
              std::string token);

  // The steps of open_main_window, in its order.
  WebKitWebView* make_web_view(HardwareAcceleration requested);
  WebKitWebContext* make_web_context();
  WebKitUserContentManager* make_content_manager();
  // Counts the pages (an answer goes only to the page that asked) and hands each finished or
  // failed load to the page-load guard.
  void watch_page_loads();
  // No other window, no local file and no file dragged in from outside.
  void keep_pages_in_the_app();
  // The press a page's window drag starts from.
  void remember_button_presses();
  // Tells the page when the window's size changes; its end ends the program.
  void watch_window();

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, char* failing_uri,
                                 GError* error, gpointer self);
  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget* view, GdkEventButton* event, gpointer self);
  static gboolean on_window_configured(GtkWidget* window, GdkEventConfigure* event,
                                       gpointer self);
  static void on_window_destroyed(GtkWidget* window, gpointer self);

  void run_on_page(std::string script);
  void on_script_message(JSCValue* message);
  void run_shell_operation(std::uint64_t id, const BridgeShellOperation& call);
  void open_dialog(std::uint64_t generation, std::uint64_t id, const Json& args);
  // Where the folder picker opens: the parent of the library folder added last, where the next
  // one most likely sits; the home folder when there is none or it has gone.
  std::filesystem::path picker_start_folder() const;
  void show_message(std::uint64_t generation, std::uint64_t id, const Json& args);
  void answer(std::uint64_t generation, std::uint64_t id, const Result<Json>& reply);
  bool on_load_finished(const char* address);

  AppConfig config_;
  const WindowConfig* window_config_;  // into config_
  std::filesystem::path data_dir_;
  Runtime& runtime_;
  const std::string token_;
  AppOrigin origin_;
  std::unique_ptr<PageLoadGuard> guard_;
  std::string error_page_url_;
  std::shared_ptr<AppState> state_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // A new page must not receive the answers meant for the calls of the one before it.
  std::uint64_t page_generation_ = 0;
  std::optional<std::pair<int, int>> window_size_;
  // The last mouse-button press on the page, which starts a window drag.
  struct ButtonPress {
    guint button;
    gint root_x;
    gint root_y;
    guint32 time;
  };
  std::optional<ButtonPress> last_press_;
};

}  // namespace vorn
