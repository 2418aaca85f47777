/*
 * Hands the task to the default main context as an idle source that runs once and owns its heap
 * copy.
 */
#include "shell/webkit/main_thread.h"

#include <utility>

namespace vorn {

void post_to_main_thread(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  // Idle sources rank below ordinary events by default, so a busy loop could hold the task back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace vorn
