#include "platform/reveal.h"

#include <gio/gio.h>

#include <chrono>

#include "platform/file_uri.h"
#include "platform/program_exit.h"
#include "utils/logging.h"

namespace vorn {

namespace {

// Long enough for the bus to start a file manager that is installed but not running.
constexpr int kShowItemsTimeoutMs = 5000;
// xdg-open hands the folder to the desktop's opener and ends within this on every desktop it
// knows; on one it does not know it runs a file manager itself, which then stays open.
constexpr std::chrono::milliseconds kOpenerExitWait{5000};

Result<void> call_show_items(const std::vector<std::string>& uris) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return make_error(error->message);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&builder, "s", uri.c_str());
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, kFileManagerName, kFileManagerObject, kFileManagerInterface,
                                  "ShowItems", g_variant_new("(ass)", &builder, ""), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  if (reply == nullptr) return make_error(error->message);
  return {};
}

}  // namespace

std::vector<std::string> show_items_uris(const std::filesystem::path& path) {
  return {file_uri(path.native())};
}

std::vector<std::string> reveal_fallback_argv(const std::filesystem::path& path) {
  return {"xdg-open", file_uri(path.parent_path().native())};
}

Result<void> reveal_in_folder(const std::filesystem::path& path) {
  Result<std::filesystem::path> absolute = absolute_path(path);
  if (!absolute) return std::move(absolute).take_error();
  Result<void> shown = call_show_items(show_items_uris(*absolute));
  if (shown) return {};
  log_info(log_target::kVorn,
           "reveal_in_folder: file manager service unavailable ({}), opening "
           "the folder instead",
           shown.error());
  Result<void> opened = run_awaiting_exit(reveal_fallback_argv(*absolute), kOpenerExitWait);
  if (opened) return {};
  // The opener's own words ("xdg-open exited with status 3") tell a person nothing; they go to
  // the log, the person reads what could not be done.
  log_warn(log_target::kVorn, "reveal_in_folder: opening the folder failed: {}", opened.error());
  return make_error(kNoFileManagerError);
}

}  // namespace vorn
