// Showing a file in the desktop's file manager: the file manager's D-Bus service selects it in
// its folder; without one, xdg-open opens the folder. No shell ever sees the path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "utils/result.h"

namespace vorn {

// The file manager service (org.freedesktop.FileManager1 on the session bus).
inline constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerObject[] = "/org/freedesktop/FileManager1";
inline constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";

// The argument list of ShowItems(as uris, s startup_id) for the file: its file:// URI.
// REQUIRES: path is absolute.
std::vector<std::string> show_items_uris(const std::filesystem::path& path);

// The fallback program and its arguments: {"xdg-open", URI of the file's folder}. A URI rather
// than the path, so a name beginning with "-" can never read as an option.
// REQUIRES: path is absolute.
std::vector<std::string> reveal_fallback_argv(const std::filesystem::path& path);

// The answer when neither the file manager service nor xdg-open could show the file. The path is
// left out: the person knows which photo they asked for, and the log names it.
inline constexpr char kNoFileManagerError[] =
    "no file manager could be opened to show the file in its folder";

// Shows `path` (made absolute first) selected in the file manager, else opens its folder with
// xdg-open. Fails with kNoFileManagerError when the file manager service is not there and
// xdg-open cannot be started or reports a failure (its own text goes to the log); an xdg-open
// still running after a few seconds counts as shown and is reaped when it ends. Fails with the
// system's text when the path cannot be made absolute. Blocks for at most a few seconds per
// step; safe on any thread but the GTK main thread.
Result<void> reveal_in_folder(const std::filesystem::path& path);

}  // namespace vorn
