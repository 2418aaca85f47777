// The program's threads outside the window's own: the async runtime (a few threads running
// tasks and timers), the blocking pool for heavy jobs, and the one serial command thread on
// which every synchronous command runs in arrival order, so a long scan or export never
// freezes the window.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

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
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> io_work_;
  std::vector<std::thread> io_threads_;
  asio::thread_pool blocking_;
  asio::thread_pool commands_{1};
};

}  // namespace vorn
