#include "utils/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace vorn {

struct Runtime::Threads {
  explicit Threads(std::size_t blocking_threads) : blocking(blocking_threads) {}

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> io_work = asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  asio::thread_pool blocking;
  asio::thread_pool commands{1};
};

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : threads_(std::make_unique<Threads>(blocking_threads)) {
  for (std::size_t i = 0; i < async_threads; ++i) {
    threads_->io_threads.emplace_back([this] { threads_->io.run(); });
  }
}

Runtime::~Runtime() {
  threads_->io_work.reset();
  threads_->io.stop();
  for (std::thread& thread : threads_->io_threads) thread.join();
  threads_->commands.stop();
  threads_->commands.join();
  threads_->blocking.stop();
  threads_->blocking.join();
}

asio::io_context& Runtime::io() { return threads_->io; }

void Runtime::spawn(std::function<void()> task) { asio::post(threads_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(threads_->blocking, std::move(job));
}

void Runtime::run_command(std::function<void()> command) {
  asio::post(threads_->commands, std::move(command));
}

}  // namespace vorn
