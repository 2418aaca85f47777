#include "shell/webkit/window_icon.h"

#include "main/embedded_assets.h"
#include "utils/logging.h"

namespace vorn {

namespace {

constexpr char kIconAsset[] = "/icon.png";
// The embedded image is 512 px; X11 keeps every size in one window property, so only the sizes
// a taskbar and a window switcher use are handed over.
constexpr int kIconSizes[] = {16, 32, 48, 128};

GdkPixbuf* decode_icon() {
  Result<ServedAsset> asset = serve_asset(kIconAsset);
  if (!asset || asset->key != kIconAsset) {
    log_warn(log_target::kVorn, "no window icon: {}",
             asset ? "the icon is not embedded" : asset.error());
    return nullptr;
  }
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, asset->body.data(), asset->body.size(), &error);
  // Closed in any case: a loader dropped unclosed complains on the terminal.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!written || !closed) {
    log_warn(log_target::kVorn, "no window icon: {}", error->message);
    g_error_free(error);
    return nullptr;
  }
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  return icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr;
}

}  // namespace

void set_window_icon(GtkWindow* window) {
  g_autoptr(GdkPixbuf) icon = decode_icon();
  if (icon == nullptr) return;
  GList* sizes = nullptr;
  for (const int size : kIconSizes) {
    sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
  }
  gtk_window_set_icon_list(window, sizes);  // takes its own references
  g_list_free_full(sizes, g_object_unref);
}

}  // namespace vorn
