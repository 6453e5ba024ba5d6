#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace sandbox::test {

// An io_context running on a thread of its own, for test helpers whose calls block. Owners
// stop it in their destructor before destroying the I/O objects that live on it.
class IoThread {
 public:
  IoThread() : thread_([this] { io_.run(); }) {}
  ~IoThread() { stop(); }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Ends the thread; pending work is abandoned. Stopping twice is harmless.
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Runs a task on the io thread and waits for its result, or its exception. The task must
  // end by itself; waiting longer than the timeout throws.
  template <typename T>
  T run(boost::asio::awaitable<T> task, std::chrono::milliseconds timeout, std::string_view what) {
    return waitFor(boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future), timeout,
                   what);
  }

  // Calls fn on the io thread and waits for its result the same way.
  template <typename F>
  std::invoke_result_t<F> call(F fn, std::chrono::milliseconds timeout, std::string_view what) {
    // Posted inside a lambda: Asio would take a bare packaged_task for a completion token.
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(fn));
    auto future = task->get_future();
    boost::asio::post(io_, [task] { (*task)(); });
    return waitFor(std::move(future), timeout, what);
  }

 private:
  template <typename T>
  static T waitFor(std::future<T> future, std::chrono::milliseconds timeout,
                   std::string_view what) {
    if (future.wait_for(timeout) != std::future_status::ready) {
      throw std::runtime_error(std::string(what) + ": timed out");
    }
    return future.get();
  }

  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread thread_;
};

}  // namespace sandbox::test
