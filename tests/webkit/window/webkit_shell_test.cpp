// The WebKit shell in a real window (run under Xvfb): the page's bridge, events, the asset
// scheme's scope, the page headers and the page-load guard, driven by scripts run in the page.
#include "shell/webkit/webkit_shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "db/database.h"
#include "log_capture.h"
#include "page_driver.h"
#include "update/update_check.h"
#include "utils/logging.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

// A 1x1 PNG, so that an image element can tell a served file from a refused one.
constexpr unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void write_png(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(kPixelPng), sizeof(kPixelPng));
}

// Ends every WebKit web process this test started, as a crash in the renderer would (a plain
// SIGSEGV is taken by the script engine's own fault handler).
int crash_web_processes() {
  int killed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    int parent = 0;
    std::sscanf(text.c_str() + close + 1, " %*c %d", &parent);
    if (parent == ::getpid() && name.rfind("WebKitWebProces", 0) == 0) {
      killed += ::kill(std::stoi(pid), SIGKILL) == 0 ? 1 : 0;
    }
  }
  return killed;
}

bool log_contains(std::string_view text) {
  for (const std::string& line : recent_log_lines(500)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class WebKitShellWindowTest : public testing::Test {
 protected:
  // One window for the whole suite: closing it ends the main loop, as in the program.
  static void SetUpTestSuite() {
    test::install_test_logger();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    base_ = fs::temp_directory_path() / ("vorn-webkit-window-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    write_png(base_ / "lib" / "in.png");
    write_png(base_ / "lib-old" / "sibling.png");
    write_png(base_ / "outside" / "secret.png");
    write_png(base_ / "data" / "cache" / "thumbnails" / "thumb.png");
    fs::create_symlink(base_ / "outside" / "secret.png", base_ / "lib" / "link-out.png");

    auto state = std::make_shared<AppState>();
    state->data_dir = base_ / "data";
    Result<std::shared_ptr<Database>> db = Database::open(base_ / "db.sqlite");
    ASSERT_TRUE(db) << db.error();
    state->db = *db;
    ASSERT_TRUE(state->db->insert_folder((base_ / "lib").string()));

    // The page checks for updates when it starts: at a loopback port where nothing listens.
    ASSERT_TRUE(set_update_manifest_url("http://127.0.0.1:9/version.json"));
    Result<AppConfig> config = build_app_config();
    ASSERT_TRUE(config) << config.error();
    csp_ = new std::string(config->security.content_security_policy);
    runtime_ = new Runtime(1, 1);
    Result<std::shared_ptr<WebKitShell>> shell =
        WebKitShell::create(*config, state->data_dir, *runtime_);
    ASSERT_TRUE(shell) << shell.error();
    shell_ = new std::shared_ptr<WebKitShell>(*shell);
    ASSERT_TRUE((*shell_)->open_main_window(MainWindowOptions{}));
    (*shell_)->set_state(state);
    state_ = new std::shared_ptr<AppState>(state);

    view_ = test::find_web_view();
    ASSERT_NE(view_, nullptr);
    ASSERT_TRUE(
        pump_until([] { return poll("return typeof window.__VORN_SHELL__;") == "object"; }));
  }

  // Runs `body` as an async function in the page and answers its result as text.
  static std::string run(const std::string& body) { return test::run_in_page(view_, body); }
  // The same, inside a wait (test::poll_page).
  static std::string poll(const std::string& body) { return test::poll_page(view_, body); }

  // The file chooser the shell has open, or nullptr.
  static GtkFileChooser* open_file_chooser() {
    GtkFileChooser* chooser = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr; window = window->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(window->data) &&
          gtk_widget_get_visible(GTK_WIDGET(window->data))) {
        chooser = GTK_FILE_CHOOSER(window->data);
      }
    }
    g_list_free(windows);
    return chooser;
  }

  static std::string page_uri() {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }

  static inline fs::path base_;
  static inline std::string* csp_ = nullptr;
  static inline Runtime* runtime_ = nullptr;
  static inline std::shared_ptr<WebKitShell>* shell_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
  static inline std::shared_ptr<AppState>* state_ = nullptr;
};

TEST_F(WebKitShellWindowTest, answers_commands_and_window_queries) {
  EXPECT_EQ(run(R"(
      const shell = window.__VORN_SHELL__;
      const ok = await shell.invoke("report_js_event", {kind: "test", message: "from the page"});
      let err = null;
      try { await shell.invoke("no_such_command"); } catch (e) { err = e; }
      const maximized = await shell.window.isMaximized();
      return JSON.stringify({ok, err, maximized});)"),
            R"({"ok":null,"err":"command `no_such_command` not found","maximized":false})");
  EXPECT_TRUE(log_contains("[webview:test] from the page"));
}

TEST_F(WebKitShellWindowTest, delivers_events_from_other_threads_in_emit_order) {
  ASSERT_EQ(run(R"(
      window.__events = [];
      await window.__VORN_SHELL__.listen("test-event", (e) => window.__events.push(e.payload));
      return "listening";)"),
            "listening");
  std::thread([] {
    for (int n = 1; n <= 3; ++n) (*shell_)->emit("test-event", Json{{"n", n}});
  }).join();
  EXPECT_TRUE(pump_until([] {
    return run("return JSON.stringify(window.__events);") == R"([{"n":1},{"n":2},{"n":3}])";
  })) << run("return JSON.stringify(window.__events);");
}

TEST_F(WebKitShellWindowTest, asset_scheme_serves_only_the_library_and_thumbnails) {
  const std::string script = R"(
      const load = (path) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve("served");
        image.onerror = () => resolve("refused");
        image.src = window.__VORN_SHELL__.convertFileSrc(path);
      });
      const base = )" + Json(base_.string()).dump() +
                             R"(;
      const names = ["lib/in.png", "data/cache/thumbnails/thumb.png", "outside/secret.png",
                     "lib/../outside/secret.png", "lib-old/sibling.png", "lib/link-out.png"];
      const results = [];
      for (const name of names) results.push(await load(base + "/" + name));
      return results.join(",");)";
  EXPECT_EQ(run(script), "served,served,refused,refused,refused,refused");
}

TEST_F(WebKitShellWindowTest, app_pages_carry_the_content_security_policy_header) {
  EXPECT_EQ(run(R"(
      const response = await fetch("/index.html");
      return response.headers.get("content-security-policy");)"),
            *csp_);
}

TEST_F(WebKitShellWindowTest, refuses_messages_that_bypass_the_injected_bridge) {
  run(R"(window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(
      {id: 1, kind: "invoke", cmd: "report_js_event", body: "{}"})); return "";)");
  EXPECT_TRUE(pump_until([] { return log_contains("refused a bridge message"); }));
}

TEST_F(WebKitShellWindowTest, refuses_to_navigate_to_local_files) {
  const std::string app_page = page_uri();
  ASSERT_EQ(app_page.rfind("vorn://app/", 0), 0U) << app_page;
  // Loaded as a dropped file would be: the page itself may not even ask for a local file.
  webkit_web_view_load_uri(view_, "file:///etc/hostname");
  ASSERT_TRUE(pump_until([] { return log_contains("refused a navigation to a local file"); }));
  EXPECT_EQ(page_uri(), app_page);
  EXPECT_EQ(run("return typeof window.__VORN_SHELL__;"), "object");
}

TEST_F(WebKitShellWindowTest, folder_picker_opens_beside_the_last_folder_added) {
  // Library folders added in this order (created on disk, except after the last step removes
  // one) -> where the picker opens.
  const fs::path albums = base_ / "albums";
  struct Case {
    const char* what;
    std::function<void()> change;
    fs::path expected;
  };
  const Case cases[] = {
      {"the one folder of the library", [] {}, base_},
      {"a folder added later",
       [&] {
         fs::create_directories(albums / "2024");
         ASSERT_TRUE((*state_)->db->insert_folder((albums / "2024/").string()));
       },
       albums},
      {"the last folder's parent gone", [&] { fs::remove_all(albums); }, g_get_home_dir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    run(R"(window.__picked = window.__VORN_SHELL__.dialog.open({directory: true}); return "";)");
    ASSERT_TRUE(pump_until([] { return open_file_chooser() != nullptr; }));
    GtkFileChooser* chooser = open_file_chooser();
    // The chooser takes its folder in once it has loaded it, which may be after it is shown.
    fs::path shown;
    pump_until([&] {
      g_autofree char* folder = gtk_file_chooser_get_current_folder(chooser);
      shown = folder != nullptr ? folder : "";
      return shown == c.expected;
    });
    EXPECT_EQ(shown, c.expected);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(run("return JSON.stringify(await window.__picked);"), "null");
    ASSERT_TRUE(pump_until([] { return open_file_chooser() == nullptr; }));
  }
}

TEST_F(WebKitShellWindowTest, window_and_view_carry_the_page_background_before_it_paints) {
  GdkRGBA view_colour;
  webkit_web_view_get_background_color(view_, &view_colour);
  GdkRGBA* window_colour = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(gtk_widget_get_toplevel(GTK_WIDGET(view_))),
                        GTK_STATE_FLAG_NORMAL, "background-color", &window_colour, nullptr);
  ASSERT_NE(window_colour, nullptr);
  g_autofree char* view_text = gdk_rgba_to_string(&view_colour);
  g_autofree char* window_text = gdk_rgba_to_string(window_colour);
  gdk_rgba_free(window_colour);
  // What the page itself paints in its default (dark) theme.
  const std::string page =
      run("return getComputedStyle(document.body).backgroundColor.replace(/ /g, '');");
  EXPECT_EQ(view_text, page);
  EXPECT_EQ(window_text, page);
}

TEST_F(WebKitShellWindowTest, loads_the_page_again_when_its_web_process_ends) {
  const std::string app_page = page_uri();
  // How the web process ends -> why the log says it ended, what the window does, and the page
  // it then shows. The second end follows the first reload at once.
  struct Case {
    const char* what;
    std::function<void()> end;
    const char* logged;
    const char* page;
  };
  const Case cases[] = {
      {"a crash", [] { ASSERT_GT(crash_web_processes(), 0); },
       "web process ended (crashed): loading the page again", "vorn://app/index.html"},
      {"an end soon after the reload", [] { webkit_web_view_terminate_web_process(view_); },
       "web process ended (terminated by the program): it ended again soon after, showing the "
       "error page",
       "vorn://app/error.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pump_until([] { return poll("return document.readyState;") == "complete"; }));
    ASSERT_EQ(run("window.__before = true; return '';"), "");
    c.end();
    ASSERT_TRUE(pump_until([&] { return log_contains(c.logged); })) << c.logged;
    // A new page that has loaded: the dead one's marker is gone, and the document is the page's
    // own, not the empty one a new web process starts with.
    const std::string loaded = std::string("fresh ") + c.page + " complete";
    std::string seen;
    EXPECT_TRUE(pump_until([&] {
      seen = poll(R"(return (window.__before ? "old " : "fresh ") + location.href + " " +
                    document.readyState;)");
      return seen == loaded;
    })) << seen;
  }
  EXPECT_EQ(run("return document.getElementById('btn-retry') !== null;"), "true");
  // Back to the interface for the tests that follow, with a working bridge.
  webkit_web_view_load_uri(view_, app_page.c_str());
  ASSERT_TRUE(pump_until([&] {
    return poll("return location.href + ' ' + document.readyState;") == app_page + " complete";
  }));
  EXPECT_EQ(run(R"(return String(await window.__VORN_SHELL__.invoke("report_js_event",
      {kind: "test", message: "back"}));)"),
            "null");
}

// Last: it leaves the app's pages.
TEST_F(WebKitShellWindowTest, shows_the_error_page_once_after_leaving_the_app) {
  run(R"(location.href = "about:blank"; return "";)");
  // Loaded, not only begun: a script run while the error page still loads runs in the page
  // that load replaces.
  EXPECT_TRUE(pump_until([] {
    return page_uri() == "vorn://app/error.html" && !webkit_web_view_is_loading(view_);
  })) << page_uri();
  EXPECT_TRUE(log_contains("showing in-app error page"));
  run(R"(location.href = "about:blank"; return "";)");
  EXPECT_TRUE(pump_until([] { return page_uri() == "about:blank"; })) << page_uri();
  // Give a second redirect the time it would need, then check it did not happen.
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(page_uri(), "about:blank");
}

}  // namespace
}  // namespace vorn
