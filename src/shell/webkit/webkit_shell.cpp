/*
 * Runs the app's window: builds a web view, places it in a GTK window and carries messages between
 * the page and the program. A page's message is checked against the page's address and parsed with
 * the bridge token, then goes to a shell operation or to the command dispatcher. Replies return as
 * scripts run in the page, and one meant for an earlier page is dropped by comparing page
 * generations. Events and command replies pass through the main thread's queue. The shell is
 * created first and its window opened later; destroying the window clears the view and ends the
 * main loop.
 */
#include "shell/webkit/webkit_shell.h"

#include <algorithm>
#include <utility>

#include "main/dispatcher.h"
#include "shell/common/asset_scope_roots.h"
#include "shell/common/random_token.h"
#include "shell/webkit/app_schemes.h"
#include "shell/webkit/main_thread.h"
#include "shell/webkit/outside_drops.h"
#include "shell/webkit/page_recovery.h"
#include "shell/webkit/render_path.h"
#include "shell/webkit/resize_borders.h"
#include "shell/webkit/software_compositing.h"
#include "shell/webkit/window_icon.h"
#include "utils/logging.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

// Sixteen bytes make 128 random bits, drawn anew by each create().
constexpr std::size_t kBridgeTokenBytes = 16;

// A missing key and a value of another type both give empty text, so callers cannot tell them from
// an empty argument.
std::string string_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the number 1 or the text "true" reads as false.
bool bool_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// REQUIRES: not kDefault, which has no policy of its own here and would come out as NEVER.
// make_view_settings() calls this for the other values only.
WebKitHardwareAccelerationPolicy to_webkit_policy(HardwareAcceleration acceleration) {
  return acceleration == HardwareAcceleration::kAlways ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The page's dark background (styles.css --bg-primary) from the first frame on: until the page
// has painted, the window and the web view would show white.
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  static constexpr GdkRGBA kBackground = {28 / 255.0, 28 / 255.0, 30 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &kBackground);
  g_autofree char* colour = gdk_rgba_to_string(&kBackground);
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  // Added to this window's style context alone, so the rule for "window" does not reach the
  // dialogs.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// How the view draws: a GL renderer that draws on the CPU turns acceleration off whatever was
// asked (render_path).
HardwareAcceleration view_acceleration(HardwareAcceleration requested) {
  const std::optional<std::string> renderer = probe_gl_renderer();
  const HardwareAcceleration acceleration = window_acceleration(requested, renderer);
  // When kNever was asked for, a CPU renderer changes nothing and the line carries no note.
  log_info(log_target::kVorn, "webview GL renderer: {}{}", renderer.value_or("none"),
           acceleration == requested ? "" : " (drawn by the CPU: acceleration off)");
  return acceleration;
}

// What the page may do in the view, and how the view draws.
WebKitSettings* make_view_settings(const WindowConfig& entry, HardwareAcceleration acceleration) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, entry.javascript_enabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // kDefault writes nothing, so the policy stays the one WebKit starts with.
  if (acceleration != HardwareAcceleration::kDefault) {
    webkit_settings_set_hardware_acceleration_policy(settings, to_webkit_policy(acceleration));
  }
  return settings;
}

// The window as its configuration entry describes it, not yet shown.
GtkWidget* make_window(const WindowConfig& entry) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, entry.title.c_str());
  set_window_icon(window);
  gtk_window_set_default_size(window, static_cast<gint>(entry.width),
                              static_cast<gint>(entry.height));
  gtk_window_set_decorated(window, entry.decorations);
  gtk_window_set_resizable(window, entry.resizable);
  gtk_window_set_deletable(window, entry.closable);
  gtk_window_set_keep_above(window, entry.always_on_top);
  gtk_window_set_keep_below(window, entry.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
  gtk_window_set_accept_focus(window, entry.focusable);
  gtk_window_set_focus_on_map(window, entry.focus);
  if (entry.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Asked for before the window is mapped; GTK applies it when the window appears.
  if (entry.maximized) gtk_window_maximize(window);
  if (entry.fullscreen) gtk_window_fullscreen(window);
  return widget;
}

// The interface lives in one window; pages asking for another get none.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Nothing of the app is a local file. A page sent to one (a dropped file the page let through)
// would leave the user there with no way back, as the error page shows only once.
gboolean refuse_local_files(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  // Only navigations are judged here; FALSE leaves the other decisions to WebKit.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  // The scheme is null for an address without one. Case is ignored, as "FILE:" names the same
  // scheme.
  if (scheme == nullptr || g_ascii_strcasecmp(scheme, "file") != 0) return FALSE;
  log_warn(log_target::kVorn, "refused a navigation to a local file: {}", uri);
  // TRUE below ends the emission, so the decision has to be settled before it.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The entry setup opens: the first one the shell does not create by itself.
// REQUIRES: the configuration has a window entry.
const WindowConfig* main_window_entry(const AppConfig& config) {
  for (const WindowConfig& entry : config.windows) {
    if (!entry.create_at_start) return &entry;
  }
  // Every entry is created at start: the first one serves. create() has refused an empty list by
  // then.
  return &config.windows.front();
}

}  // namespace

// What an asynchronous shell operation (a dialog) needs to answer its call later.
struct WebKitShell::PendingAnswer {
  // Weak, so an open dialog does not keep the shell alive; with the shell gone the answer is
  // dropped.
  std::weak_ptr<WebKitShell> shell;
  // The page generation at the time of the call, compared again in answer().
  std::uint64_t generation;
  std::uint64_t id;
  // Whether a file choice is answered with an array or a single path; the message dialog leaves it
  // false.
  bool multiple = false;
};

// The steps that report errors run here, before the constructor, which returns no Result. No
// window exists yet afterwards.
Result<std::shared_ptr<WebKitShell>> WebKitShell::create(AppConfig config, fs::path data_dir,
                                                         Runtime& runtime) {
  Result<std::string> token = make_random_token(kBridgeTokenBytes);
  if (!token) return std::move(token).take_error();
  Result<AppOrigin> origin = parse_app_origin(kAppOrigin);
  if (!origin) return std::move(origin).take_error();
  if (config.windows.empty()) return make_error("the configuration has no window entry");
  // The shell has to be owned by a shared_ptr: without one shared_from_this() throws, and
  // weak_from_this() gives an empty pointer, so emit() would silently send nothing.
  return std::shared_ptr<WebKitShell>(
      new WebKitShell(std::move(config), std::move(data_dir), runtime, std::move(*token)));
}

// window_config_ points into the member config_, not into the parameter, so the window list must
// not change afterwards. origin_ takes value() without a check because create() has already parsed
// the same constant.
WebKitShell::WebKitShell(AppConfig config, fs::path data_dir, Runtime& runtime, std::string token)
    : config_(std::move(config)),
      window_config_(main_window_entry(config_)),
      data_dir_(std::move(data_dir)),
      runtime_(runtime),
      token_(std::move(token)),
      origin_(parse_app_origin(kAppOrigin).value()) {}

WebKitShell::~WebKitShell() {
  // Runs on_window_destroyed() while the object is still whole, which clears both pointers and
  // quits the main loop. A window the user has closed left window_ null and is not destroyed
  // twice.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

// The event is dropped if the shell or its view is gone when the queued task runs. Unlike a reply
// it carries no page generation, so it goes to whatever page is shown by then.
void WebKitShell::emit(std::string_view event, const Json& payload) {
  // Serialised here, so the main thread only hands the text to the page.
  post_to_main_thread([weak = weak_from_this(), script = event_script(event, payload)]() mutable {
    if (const auto self = weak.lock()) self->run_on_page(std::move(script));
  });
}

void WebKitShell::set_state(std::shared_ptr<AppState> state) { state_ = std::move(state); }

// With a window this asks GTK to close it as its close button would, and the destroy handler then
// ends the main loop. Without one no destroy signal will come, so the loop is ended directly.
void WebKitShell::close() {
  if (window_ != nullptr) {
    gtk_window_close(GTK_WINDOW(window_));
  } else {
    gtk_main_quit();
  }
}

void WebKitShell::run_on_page(std::string script) {
  if (view_ == nullptr) return;
  // No callback is given: neither the script's value nor an exception thrown in it comes back.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// An id means something only to the page that sent it, and a later page could use the same number
// for another call. A dialog opened under generation 3 and answered under generation 4 therefore
// sends nothing.
void WebKitShell::answer(std::uint64_t generation, std::uint64_t id, const Result<Json>& reply) {
  if (generation == page_generation_) run_on_page(answer_script(id, reply));
}

WebKitWebContext* WebKitShell::make_web_context() {
  // A persistent store under the data folder keeps the page's local storage between runs.
  const fs::path storage = data_dir_ / "webview";
  g_autoptr(WebKitWebsiteDataManager) data =
      webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                      "base-cache-directory", (storage / "cache").c_str(), nullptr);
  // The context holds its own reference to the data manager, so the local one may go at the end.
  // The caller owns the returned context.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);

  // Registered before the view is made, so the scheme is known by the first load.
  webkit_web_context_register_uri_scheme(
      context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        // WebKit takes a plain function pointer, so the lambda captures nothing and gets the shell
        // through the user data.
        auto* shell = static_cast<WebKitShell*>(self);
        answer_app_request(request, shell->origin_,
                           shell->config_.security.content_security_policy);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  // Allows CORS requests to this scheme; the asset scheme below is not given that.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  if (config_.security.asset_protocol_enabled) {
    webkit_web_context_register_uri_scheme(
        context, kAssetScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
          auto* shell = static_cast<WebKitShell*>(self);
          // The callback reads state_ when it runs, not now, so a state handed over by set_state()
          // after the context was made is still seen. Until then it passes a null state.
          answer_asset_request(request, shell->origin_, [shell] {
            return asset_scope_roots(shell->config_.security, shell->state_.get());
          });
        },
        this, nullptr);
    // Secure, so the app's secure pages may show its images without a mixed-content block.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  }
  return context;
}

WebKitUserContentManager* WebKitShell::make_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Only the main frame of the app's own pages receives the bridge and its token.
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script = shell_script(token_);
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  // Injected at document start, so the bridge is there before the page's own scripts run.
  webkit_user_content_manager_add_script(manager, user_script);

  // Connected before the name is registered below, so no message can arrive without a receiver.
  // The detail after "::" has to match that name.
  g_signal_connect(
      manager, "script-message-received::ipc",
      G_CALLBACK((+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        static_cast<WebKitShell*>(self)->on_script_message(
            webkit_javascript_result_get_js_value(result));
      })),
      this);
  webkit_user_content_manager_register_script_message_handler(manager, "ipc");
  return manager;
}

Result<void> WebKitShell::open_main_window(const MainWindowOptions& options) {
  // Once the window has been destroyed window_ is null again, and a new call passes this check.
  if (window_ != nullptr) return make_error("the main window is already open");
  // Needed before the load starts: without a guard on_load_finished() answers false, and a failed
  // load would not lead to the error page.
  guard_ = std::make_unique<PageLoadGuard>(origin_);
  error_page_url_ =
      options.error_page_url.empty() ? guard_->error_page_url() : options.error_page_url;
  const WindowConfig& entry = *window_config_;

  view_ = make_web_view(options.acceleration);
  watch_page_loads();
  keep_pages_in_the_app();
  remember_button_presses();
  window_ = make_window(entry);
  paint_page_background(window_, view_);
  GtkWidget* content = GTK_WIDGET(view_);
  // Only a frameless window that may be resized gets the strips. The view must not have a parent
  // yet, as the overlay takes it in and then goes into the window in its place.
  if (entry.resizable && !entry.decorations) {
    content = add_resize_borders(GTK_WINDOW(window_), view_);
  }
  gtk_container_add(GTK_CONTAINER(window_), content);
  watch_window();

  // The entry's url is relative to the app origin: "index.html" gives the origin, a slash and that
  // name.
  const std::string start_page = std::string(kAppOrigin) + "/" + entry.url;
  // Both addresses are copied into the recovery, so error_page_url_ has to be settled by now. The
  // handlers are connected ahead of the load so that its first signals are not missed.
  recover_ended_web_process(view_, start_page, error_page_url_);
  webkit_web_view_load_uri(view_, start_page.c_str());
  // The view needs showing as well as the window. An entry that is not visible still has its page
  // loaded.
  if (entry.visible) gtk_widget_show_all(window_);
  return {};
}

WebKitWebView* WebKitShell::make_web_view(HardwareAcceleration requested) {
  // A view accepts its context and content manager only at construction, so they are made first.
  // The acceleration follows, because both the settings and the compositing mark depend on it.
  g_autoptr(WebKitWebContext) context = make_web_context();
  g_autoptr(WebKitUserContentManager) content = make_content_manager();
  const HardwareAcceleration acceleration = view_acceleration(requested);
  g_autoptr(WebKitSettings) settings = make_view_settings(*window_config_, acceleration);
  mark_software_compositing(content, acceleration);
  // The view takes its own references to the three objects. It is returned with a floating
  // reference, which the container it is added to takes over.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content, "settings", settings,
                                      nullptr));
}

void WebKitShell::watch_page_loads() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
}

void WebKitShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<WebKitShell*>(self);
  // At the commit the new document replaces the old one, so replies still under way for the old
  // one no longer match.
  if (event == WEBKIT_LOAD_COMMITTED) ++shell->page_generation_;
  if (event == WEBKIT_LOAD_FINISHED) shell->on_load_finished(webkit_web_view_get_uri(view));
}

gboolean WebKitShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri,
                                     GError* error, gpointer self) {
  // A load cut short by the next navigation is no failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  // A failed load goes through the same check as a finished one. TRUE means the shell's error page
  // is being loaded and keeps WebKit's own away; FALSE leaves the failure to WebKit.
  return static_cast<WebKitShell*>(self)->on_load_finished(failing_uri);
}

void WebKitShell::keep_pages_in_the_app() {
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(refuse_local_files), nullptr);
  // With drag_drop_enabled off, drags from outside are left to the web view; refuse_local_files()
  // still stops a navigation to a dropped file.
  if (window_config_->drag_drop_enabled) refuse_outside_drops(GTK_WIDGET(view_));
}

// The start_dragging request arrives later as a message, when the GTK event is gone, yet the
// window manager needs that event's button, screen position and time. So the last press is kept
// until a release.
void WebKitShell::remember_button_presses() {
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
}

gboolean WebKitShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  static_cast<WebKitShell*>(self)->last_press_ =
      ButtonPress{event->button, static_cast<gint>(event->x_root),
                  static_cast<gint>(event->y_root), event->time};
  // FALSE passes the press on, so the page still receives its click.
  return FALSE;
}

gboolean WebKitShell::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<WebKitShell*>(self)->last_press_.reset();
  return FALSE;
}

void WebKitShell::watch_window() {
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_window_configured), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
}

gboolean WebKitShell::on_window_configured(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* shell = static_cast<WebKitShell*>(self);
  const std::pair<int, int> size{event->width, event->height};
  // Configure events come for moves too, so only a changed size is passed on. The first size is
  // just recorded: none to 800x600 runs nothing, 800x600 to 1024x768 runs the script once.
  if (shell->window_size_ != size) {
    const bool first = !shell->window_size_.has_value();
    shell->window_size_ = size;
    if (!first) shell->run_on_page(resized_script());
  }
  return FALSE;
}

// Closing the window ends the program.
void WebKitShell::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* shell = static_cast<WebKitShell*>(self);
  // The view is destroyed with the window that holds it, so both pointers go together. From here
  // run_on_page() drops its scripts and close() quits the loop directly.
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  gtk_main_quit();
}

bool WebKitShell::on_load_finished(const char* address) {
  if (guard_ == nullptr || view_ == nullptr) return false;
  // A null address reaches the guard as empty text.
  const std::optional<std::string> error_page =
      guard_->on_page_load(PageLoadEvent::kFinished, address != nullptr ? address : "");
  if (!error_page) return false;
  // The guard's answer only says that an error page is due; the address loaded is error_page_url_,
  // which the options may have set.
  webkit_web_view_load_uri(view_, error_page_url_.c_str());
  return true;
}

void WebKitShell::on_script_message(JSCValue* message) {
  // The message handler is open to every page the view shows, not only to those given the bridge
  // script, so the address is checked anew for each message.
  const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (page == nullptr || !is_app_page(page, origin_)) {
    log_warn(log_target::kVorn, "refused a bridge message from a page outside the app: {}",
             page != nullptr ? page : "");
    return;
  }
  // jsc_value_to_string() would convert other types as well, so the type is checked before it.
  if (!jsc_value_is_string(message)) {
    log_warn(log_target::kVorn, "refused a bridge message that is not a text");
    return;
  }
  g_autofree char* text = jsc_value_to_string(message);
  Result<BridgeRequest> request = parse_bridge_message(text, token_);
  if (!request) {
    // A message that failed to parse yields no id to answer, so the page gets no reply.
    log_warn(log_target::kVorn, "refused a bridge message: {}", request.error());
    return;
  }
  const std::uint64_t id = request->id;
  if (auto* call = std::get_if<BridgeShellOperation>(&request->call)) {
    run_shell_operation(id, *call);
    return;
  }
  const auto& command = std::get<BridgeCommand>(request->call);
  const CommandContext context{state_, shared_from_this(), &runtime_};
  // The callback holds a weak pointer and the generation at the time of the call, since the page
  // or the shell may be gone by the reply. The generation is compared inside the posted task
  // because page_generation_ changes on the main thread; a check before posting could be outdated
  // when the script runs.
  dispatch_command(
      context, command.name, command.body,
      [weak = weak_from_this(), generation = page_generation_, id](Result<Json> reply) {
        post_to_main_thread([weak, generation, script = answer_script(id, reply)] {
          const auto self = weak.lock();
          if (self && self->page_generation_ == generation) self->run_on_page(script);
        });
      });
}

// Every branch either answers the call here or hands it to a dialog that answers later. A new
// operation has to do the same.
void WebKitShell::run_shell_operation(std::uint64_t id, const BridgeShellOperation& call) {
  const std::uint64_t generation = page_generation_;
  const std::string name = call.facility + "." + call.operation;
  // Checked before the name is looked up, so an unknown operation without permission is reported
  // as not permitted.
  if (!config_.permissions.is_permitted_for(window_config_->label, call.facility, call.operation)) {
    log_warn(log_target::kVorn, "refused the shell operation {}: not permitted", name);
    answer(generation, id, make_error("shell operation not permitted: " + name));
    return;
  }
  GtkWindow* window = GTK_WINDOW(window_);
  const Json& args = call.args;
  const std::string_view facility = call.facility;
  const std::string_view operation = call.operation;
  if (facility == "event" && operation == "listen") {
    // Nothing to register: emit() sends its events to the page whether or not it listens.
    answer(generation, id, Json());
  } else if (facility == "dialog" && operation == "open") {
    open_dialog(generation, id, args);
  } else if (facility == "dialog" && operation == "message") {
    show_message(generation, id, args);
  } else if (facility == "window" && operation == "minimize") {
    gtk_window_iconify(window);
    answer(generation, id, Json());
  } else if (facility == "window" && operation == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    answer(generation, id, Json());
  } else if (facility == "window" && operation == "close") {
    // Answered first, since closing takes away the view the reply has to run in.
    answer(generation, id, Json());
    close();
  } else if (facility == "window" && operation == "is_maximized") {
    // gboolean is an int; without the cast the page would get the number 1 instead of true.
    answer(generation, id, Json(static_cast<bool>(gtk_window_is_maximized(window))));
  } else if (facility == "window" && operation == "on_resized") {
    // As with listen, nothing is subscribed: on_window_configured() runs the resize script
    // regardless.
    answer(generation, id, Json());
  } else if (facility == "window" && operation == "start_dragging") {
    // A click released before its message arrived has nothing left to drag: no error.
    if (last_press_) {
      gtk_window_begin_move_drag(window, static_cast<gint>(last_press_->button),
                                 last_press_->root_x, last_press_->root_y, last_press_->time);
    }
    answer(generation, id, Json());
  } else if (facility == "opener" && operation == "open_url") {
    const std::string url = string_arg(args, "url");
    if (!config_.permissions.is_openable_url(url)) {
      answer(generation, id, make_error("only https links can be opened: " + url));
      return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = std::string("cannot open ") + url + ": " + error->message;
      // The message belongs to the error, so the text is built before this frees it.
      g_error_free(error);
      answer(generation, id, make_error(std::move(text)));
      return;
    }
    answer(generation, id, Json());
  } else {
    // A permitted name without a branch here still gets an error instead of silence.
    answer(generation, id, make_error("shell operation not available: " + name));
  }
}

// Returns while the chooser is still open; the response handler answers later. The answer is null
// for a cancel, otherwise one path, or an array when `multiple` is set, even if a single file was
// chosen.
void WebKitShell::open_dialog(std::uint64_t generation, std::uint64_t id, const Json& args) {
  const bool directory = bool_arg(args, "directory");
  const bool multiple = bool_arg(args, "multiple");
  // A native chooser is no widget that GTK keeps for us: this first reference holds it until the
  // response handler drops it.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      directory ? "Select a folder" : "Select a file", GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
      "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  // Without a folder of its own the chooser opens on "Recent": Open stays greyed out and a typed
  // path is ignored until another place is clicked.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), picker_start_folder().c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  connect_owned(
      dialog, "response", G_CALLBACK((+[](GtkNativeDialog* native, gint response, gpointer data) {
        const auto* pending = static_cast<PendingAnswer*>(data);
        Json chosen;  // null: cancelled
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          Json paths = Json::array();
          for (GSList* file = files; file != nullptr; file = file->next) {
            paths.push_back(static_cast<const char*>(file->data));
          }
          // The list and the names in it belong to the caller; the paths were copied above.
          g_slist_free_full(files, g_free);
          if (pending->multiple) {
            chosen = std::move(paths);
          } else if (!paths.empty()) {
            chosen = paths.front();
          }
        }
        if (const auto shell = pending->shell.lock()) {
          shell->answer(pending->generation, pending->id, chosen);
        }
        g_object_unref(native);  // the signal emission holds its own reference until it ends
      })),
      new PendingAnswer{weak_from_this(), generation, id, multiple});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Gives the folder that contains the one added last. Without a database, with a failed query, with
// no folders, or when that parent no longer exists, it gives the home folder.
fs::path WebKitShell::picker_start_folder() const {
  if (state_ != nullptr && state_->db != nullptr) {
    Result<std::vector<FolderRecord>> folders = state_->db->get_folders();
    if (folders && !folders->empty()) {
      // Ids grow with each folder added; the creation time has only whole seconds.
      const FolderRecord& last = *std::max_element(
          folders->begin(), folders->end(),
          [](const FolderRecord& a, const FolderRecord& b) { return a.id < b.id; });
      // A trailing slash leaves an empty last part: "/photos/trip/" first becomes "/photos/trip",
      // and the chooser then opens on "/photos".
      fs::path folder = fs::path(last.path).lexically_normal();
      if (!folder.has_filename()) folder = folder.parent_path();
      std::error_code error;
      // With an error code a missing or unreadable folder gives false instead of an exception.
      if (fs::is_directory(folder.parent_path(), error)) return folder.parent_path();
    }
  }
  return g_get_home_dir();
}

void WebKitShell::show_message(std::uint64_t generation, std::uint64_t id, const Json& args) {
  // GTK expects a printf format here, so the page's text goes in through "%s"; a percent sign in
  // it would otherwise be read as a directive.
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", string_arg(args, "text").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config_.identity.product_name.c_str());
  // The dialog runs in the ordinary main loop, so this function returns at once. The response id
  // is ignored: OK and closing the dialog both give a null answer.
  connect_owned(dialog, "response", G_CALLBACK((+[](GtkDialog* shown, gint, gpointer data) {
                  const auto* pending = static_cast<PendingAnswer*>(data);
                  if (const auto shell = pending->shell.lock()) {
                    shell->answer(pending->generation, pending->id, Json());
                  }
                  // Comes last, because destroying the dialog drops its connections, and `pending`
                  // goes with them.
                  gtk_widget_destroy(GTK_WIDGET(shown));
                })),
                new PendingAnswer{weak_from_this(), generation, id});
  gtk_widget_show(dialog);
}

}  // namespace vorn
