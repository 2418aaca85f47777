// Making an image the desktop wallpaper: GNOME's background settings when the schema is
// installed, else the desktop portal's Wallpaper interface.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

typedef struct _GSettings GSettings;  // <gio/gio.h>

namespace vorn {

inline constexpr char kBackgroundSchema[] = "org.gnome.desktop.background";
inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalObject[] = "/org/freedesktop/portal/desktop";
inline constexpr char kWallpaperInterface[] = "org.freedesktop.portal.Wallpaper";

// The background keys to write, in order: "picture-uri", and "picture-uri-dark" when the
// installed schema has it (GNOME 42 and later show that one in dark mode).
std::vector<std::string> background_keys(bool schema_has_dark_key);

// Writes `uri` to the background keys of `settings` (settings of kBackgroundSchema), has the
// settings backend sync, and reads each key back. Fails with "cannot write the desktop
// background setting {schema} {key}" when a key is refused, at once or after the write was
// taken (dconf takes it and drops it when its service turns it down).
Result<void> write_background_settings(GSettings* settings, const std::string& uri);

// Ok when the file's content is an image (sniffed from its first bytes, whatever its name);
// else "not an image: PATH", or "cannot read PATH: REASON", where REASON is "not a regular
// file" for a folder, a FIFO or a device (opened without waiting for a writer, RegularFile).
Result<void> check_wallpaper_image(const std::filesystem::path& path);

// Sets the image at `path` (made absolute) as the wallpaper. Fails with a text that says why:
// not an image, a setting that cannot be written, or "no wallpaper service: ..." when neither
// the background schema nor the portal is there. The portal's own confirmation dialog, when
// it shows one, is not waited for. Safe on any thread.
Result<void> set_wallpaper(const std::filesystem::path& path);

}  // namespace vorn
