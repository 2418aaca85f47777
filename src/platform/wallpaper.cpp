#include "platform/wallpaper.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/file_uri.h"
#include "utils/path_key.h"
#include "utils/regular_file.h"
#include "utils/utf8.h"

namespace vorn {

namespace {

// Enough of the file for every image signature the MIME database knows.
constexpr std::size_t kSniffBytes = 4096;
constexpr int kPortalTimeoutMs = 5000;

// Writes the background keys. Absent (not an error) when the schema is not installed, since
// the portal is tried next.
std::optional<Result<void>> set_gnome_background(const std::string& uri) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
  if (source == nullptr) return std::nullopt;
  g_autoptr(GSettingsSchema) schema =
      g_settings_schema_source_lookup(source, kBackgroundSchema, TRUE);
  if (schema == nullptr || !g_settings_schema_has_key(schema, "picture-uri")) return std::nullopt;
  // Without dconf GSettings falls back to memory: the write would "succeed" and be lost at exit.
  GSettingsBackend* backend = g_settings_backend_get_default();  // owned reference
  const bool in_memory = g_strcmp0(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") == 0;
  g_object_unref(backend);
  if (in_memory) return std::nullopt;
  g_autoptr(GSettings) settings = g_settings_new_full(schema, nullptr, nullptr);
  return write_background_settings(settings, uri);
}

Result<void> set_portal_wallpaper(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return make_error(error->message);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "set-on", g_variant_new_string("background"));
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalObject, kWallpaperInterface, "SetWallpaperURI",
      g_variant_new("(ssa{sv})", "", uri.c_str(), &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kPortalTimeoutMs, nullptr, &error);
  if (reply == nullptr) return make_error(error->message);
  return {};
}

}  // namespace

std::vector<std::string> background_keys(bool schema_has_dark_key) {
  if (schema_has_dark_key) return {"picture-uri", "picture-uri-dark"};
  return {"picture-uri"};
}

Result<void> write_background_settings(GSettings* settings, const std::string& uri) {
  g_autoptr(GSettingsSchema) schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  const std::vector<std::string> keys =
      background_keys(g_settings_schema_has_key(schema, "picture-uri-dark"));
  const auto refused = [](const std::string& key) {
    return make_error(std::string("cannot write the desktop background setting ") +
                      kBackgroundSchema + " " + key);
  };
  for (const std::string& key : keys) {
    if (!g_settings_set_string(settings, key.c_str(), uri.c_str())) return refused(key);
  }
  g_settings_sync();
  // dconf answers a write at once and stores it later; a refusal then only shows as the old
  // value coming back.
  for (const std::string& key : keys) {
    g_autofree char* stored = g_settings_get_string(settings, key.c_str());
    if (uri != stored) return refused(key);
  }
  return {};
}

Result<void> check_wallpaper_image(const std::filesystem::path& path) {
  const std::string shown = quoted_text(path_to_text(path));
  const auto unreadable = [&shown] {
    return make_error("cannot read " + shown + ": " + std::generic_category().message(errno));
  };
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return make_error("cannot read " + shown + ": " + file.error());
  unsigned char head[kSniffBytes];
  ssize_t read = 0;
  do {
    read = ::read(file->fd(), head, sizeof head);
  } while (read < 0 && errno == EINTR);
  if (read < 0) return unreadable();
  // Content only: a name ending in ".jpg" says nothing about what the file holds.
  g_autofree char* type = g_content_type_guess(nullptr, head, static_cast<gsize>(read), nullptr);
  g_autofree char* mime = g_content_type_get_mime_type(type);
  if (mime == nullptr || !g_str_has_prefix(mime, "image/")) {
    return make_error("not an image: " + shown);
  }
  return {};
}

Result<void> set_wallpaper(const std::filesystem::path& path) {
  Result<std::filesystem::path> absolute = absolute_path(path);
  if (!absolute) return std::move(absolute).take_error();
  if (Result<void> image = check_wallpaper_image(*absolute); !image) return image;
  const std::string uri = file_uri(absolute->native());
  if (std::optional<Result<void>> gnome = set_gnome_background(uri)) return *gnome;
  Result<void> portal = set_portal_wallpaper(uri);
  if (portal) return {};
  return make_error(
      "no wallpaper service: the GNOME background settings are not installed and "
      "the desktop portal failed: " +
      portal.error());
}

}  // namespace vorn
