// Programs a test starts and waits for (ImageMagick's convert, mostly), found on PATH and run
// without a shell. They are started with posix_spawn, not fork: a fork copies the page tables
// of the whole test process and makes its every page copy-on-write, which under the sanitizers
// (a process of a gigabyte and more) cost more processor time than the program itself.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// Runs ARGS (ARGS[0] the program) and reports whether it exited with 0. With `output` set, its
// standard output is read into it and its standard error is dropped; otherwise both are the
// test's own.
inline bool run_program(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec, so that the children other threads start do not hold this pipe open.
  if (output != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipe_fds[1]);
    if (spawned == 0) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        output->append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(pipe_fds[0]);
  }
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Standard output of ARGS, or nothing when the program fails or prints nothing.
inline std::optional<std::string> program_output(const std::vector<std::string>& args) {
  std::string output;
  if (!run_program(args, &output) || output.empty()) return std::nullopt;
  return output;
}

// Runs `convert ARGS...` and reports whether it succeeded.
inline bool run_convert(std::vector<std::string> args) {
  args.insert(args.begin(), "convert");
  return run_program(args);
}

}  // namespace vorn::test
