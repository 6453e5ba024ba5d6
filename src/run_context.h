#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace sandbox {

// The one cancellation signal of the process. Every task holds it and ends at its next wait
// once the run is cancelled; SIGINT and SIGTERM cancel it while they are captured.
class RunContext {
 public:
  explicit RunContext(boost::asio::io_context& io);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  boost::asio::io_context& io() const noexcept { return io_; }

  // From now on the first SIGINT or SIGTERM cancels the run; later ones are swallowed.
  void captureSignals();
  // Gives the signals their default effect again; call once the io thread has stopped.
  void releaseSignals();

  // Safe from any thread; only the first call has an effect.
  void cancel();
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Completes once the run is cancelled (at once when it already is). Runs on the io thread.
  boost::asio::awaitable<void> done();

 private:
  struct Waiters;
  boost::asio::io_context& io_;
  std::atomic<bool> cancelled_{false};
  std::unique_ptr<Waiters> waiters_;
};

}  // namespace sandbox
