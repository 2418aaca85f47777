// The program's threads outside the window's own: the async runtime (a few threads running
// tasks and timers), the blocking pool for heavy jobs, and the one serial command thread on
// which every synchronous command runs in arrival order, so a long scan or export never
// freezes the window.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace vorn {

class Runtime {
 public:
  Runtime(std::size_t async_threads = 4, std::size_t blocking_threads = 4);
  // Stops every thread and drops work that has not started; used by tests and tools. The
  // program itself never destroys its runtime: the process ends with the window.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the async runtime. Tasks must not block for long.
  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  // Runs `command` on the serial command thread after every command queued before it.
  void run_command(std::function<void()> command);

  // For timers and other asio objects of long-lived tasks.
  asio::io_context& io();

 private:
  // The asio objects behind the threads. Kept out of this header, which much of the program
  // includes: asio is the largest header there is to parse.
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace vorn
