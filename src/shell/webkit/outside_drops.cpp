#include "shell/webkit/outside_drops.h"

#include "utils/logging.h"

namespace vorn {

namespace {

bool from_outside(GtkWidget* view, GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) != view;
}

}  // namespace

void refuse_outside_drops(GtkWidget* view) {
  // Connected handlers run before the web view's own class handlers; answering TRUE ends the
  // emission there, so the web view never sees the drag at all.
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   guint time) -> gboolean {
                     if (!from_outside(widget, context)) return FALSE;
                     gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
                     return TRUE;
                   })),
                   nullptr);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   guint time) -> gboolean {
                     if (!from_outside(widget, context)) return FALSE;
                     gtk_drag_finish(context, FALSE, FALSE, time);
                     return TRUE;
                   })),
                   nullptr);
  // The web view never saw the drag enter, so it must not see it leave either. A refused drag
  // ends here, once, whether the pointer left or the button was released.
  g_signal_connect(view, "drag-leave",
                   G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* context, guint) {
                     if (!from_outside(widget, context)) return;
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     log_info(log_target::kVorn, "refused a drag from outside the window");
                   })),
                   nullptr);
}

}  // namespace vorn
