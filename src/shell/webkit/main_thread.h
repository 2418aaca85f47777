// Small GLib glue the shell's modules share: work handed to the GTK main thread, and signal
// handlers that own their data.
#pragma once

#include <glib-object.h>

#include <functional>

namespace vorn {

// Runs `task` on the GTK main thread from any thread, in the order of the calls. An idle
// source is always attached, never run in place: g_main_context_invoke would run the task on a
// background thread that calls it while the main loop is not running yet (during setup).
void post_to_main_thread(std::function<void()> task);

// Ties a heap value to a GObject signal handler: deleted when the handler is disconnected.
template <class T>
void connect_owned(gpointer instance, const char* signal, GCallback callback, T* data) {
  g_signal_connect_data(
      instance, signal, callback, data,
      [](gpointer owned, GClosure*) { delete static_cast<T*>(owned); }, G_CONNECT_DEFAULT);
}

}  // namespace vorn
