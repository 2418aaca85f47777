/*
 * Restarts the program by rebuilding its arguments from /proc and calling execve on its own
 * executable. The command line is read before any descriptor is marked, so a failed read leaves
 * the process untouched.
 */
#include "platform/relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/c_argv.h"
#include "utils/os_error.h"

extern char** environ;

namespace vorn {

namespace {

constexpr char kSelfExe[] = "/proc/self/exe";

// close_range(CLOSE_RANGE_CLOEXEC) would do this in one call but needs Linux 5.11.
void mark_descriptors_close_on_exec() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which do not parse as numbers, the three standard streams, and the
    // descriptor of this listing, which closedir closes.
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    // Marking instead of closing keeps the descriptors usable if execve fails.
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

}  // namespace

std::vector<std::string> relaunch_argv(std::string_view proc_cmdline) {
  std::vector<std::string> argv;
  while (!proc_cmdline.empty()) {
    // Each NUL ends one argument, so "a", NUL, NUL, "b", NUL gives "a", an empty argument and "b".
    const std::size_t end = proc_cmdline.find('\0');
    argv.emplace_back(proc_cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    proc_cmdline.remove_prefix(end + 1);
  }
  if (argv.empty()) argv.emplace_back(kSelfExe);
  return argv;
}

Result<void> relaunch() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  if (!cmdline) return make_error("cannot read /proc/self/cmdline");
  const std::string bytes{std::istreambuf_iterator<char>(cmdline),
                          std::istreambuf_iterator<char>()};
  const std::vector<std::string> argv = relaunch_argv(bytes);
  std::vector<char*> args = c_argv(argv);

  mark_descriptors_close_on_exec();
  // Buffered log output would be lost with the old process image.
  std::fflush(nullptr);
  execve(kSelfExe, args.data(), environ);
  // Reached only when execve failed, since on success it does not return.
  return make_error("cannot restart " + std::string(kSelfExe) + ": " + os_error_text(errno));
}

}  // namespace vorn
