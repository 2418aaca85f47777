// The window tests' hands on the real web view: the main loop run until a state holds, scripts
// run in the page, the window's own pixels as the display shows them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vorn::test {

// Runs the main loop until `done` holds; false after the time limit.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `body` as an async function in the page and answers its result as text, or a text
// saying why there is none.
inline std::string run_in_page(WebKitWebView* view, const std::string& body,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
  struct Call {
    bool done = false;
    std::string result;
  };
  auto call = std::make_shared<Call>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<std::shared_ptr<Call>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          g_autofree char* text = jsc_value_to_string(value);
          (*call)->result = text;
          g_object_unref(value);
        } else {
          (*call)->result = std::string("script failed: ") + error->message;
          g_error_free(error);
        }
        (*call)->done = true;
        delete call;
      },
      new std::shared_ptr<Call>(call));
  if (!pump_until([&] { return call->done; }, limit)) return "script timed out";
  return call->result;
}

// `body`'s answer for a wait that asks the page until it holds: none while a load goes on (a
// script sent then can reach the page that the load replaces and never be answered), and a call
// left unanswered anyway is given up after a few seconds, so that the wait asks again instead of
// spending all its time on one lost call.
inline std::string poll_page(WebKitWebView* view, const std::string& body) {
  if (webkit_web_view_is_loading(view)) return "page still loading";
  return run_in_page(view, body, std::chrono::seconds(5));
}

// The web view of the one top-level window that holds one (directly or under the window's
// resize borders), or nullptr.
inline WebKitWebView* find_web_view() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next) {
    GtkWidget* child = GTK_WIDGET(window->data);
    while (child != nullptr && GTK_IS_BIN(child)) child = gtk_bin_get_child(GTK_BIN(child));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

}  // namespace vorn::test
