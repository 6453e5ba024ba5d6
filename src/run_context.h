#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "gate.h"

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

  // Waits, on the io thread, until the run is cancelled: completes at once when it already
  // is. Usable as one branch of a parallel group beside a queue or a timer.
  template <typename Token>
  auto asyncWaitCancelled(Token&& token) {
    return gate_.asyncWait(std::forward<Token>(token));
  }

  // Calls fn (on the thread that cancels) when the run is cancelled, for work that waits
  // outside the io thread; the call comes at once when the run already is cancelled. The
  // callback is removed when the returned handle is destroyed. It runs under a lock, so it
  // must be short and must not subscribe or unsubscribe.
  class Subscription;
  [[nodiscard]] Subscription onCancel(std::function<void()> fn);

 private:
  struct Callbacks;
  boost::asio::io_context& io_;
  std::atomic<bool> cancelled_{false};
  Gate gate_;  // opened on the io thread once the run is cancelled
  std::unique_ptr<Callbacks> callbacks_;
  struct Signals;
  std::unique_ptr<Signals> signals_;
};

class RunContext::Subscription {
 public:
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  ~Subscription();

 private:
  friend class RunContext;
  Subscription(RunContext* run, std::list<std::function<void()>>::iterator it)
      : run_(run), it_(it) {}
  RunContext* run_;
  std::list<std::function<void()>>::iterator it_;
};

// Sleeps until a time unless the run is cancelled first; true when the time came.
boost::asio::awaitable<bool> sleepUntilUnlessCancelled(RunContext& run,
                                                       std::chrono::steady_clock::time_point when);

// Sleeps for a duration unless the run is cancelled first; true when the time passed.
boost::asio::awaitable<bool> sleepUnlessCancelled(RunContext& run,
                                                  std::chrono::steady_clock::duration delay);

}  // namespace sandbox
