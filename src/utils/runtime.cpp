#include "utils/runtime.h"

namespace vorn {

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : io_work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (std::size_t i = 0; i < async_threads; ++i) {
    io_threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  io_work_.reset();
  io_.stop();
  for (std::thread& thread : io_threads_) thread.join();
  commands_.stop();
  commands_.join();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) { asio::post(blocking_, std::move(job)); }

void Runtime::run_command(std::function<void()> command) {
  asio::post(commands_, std::move(command));
}

}  // namespace vorn
