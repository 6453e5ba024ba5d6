#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "async/one_shot_event.h"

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

  // Ends the run because a part of the service broke: cancels it and marks it failed, so the
  // process exits with a non-zero status. Safe from any thread.
  void fail();
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  // Waits, on the io thread, until the run is cancelled: completes at once when it already
  // is. Usable as one branch of a parallel group beside a queue or a timer.
  template <typename Token>
  auto asyncWaitCancelled(Token&& token) {
    return cancelledEvent_.asyncWait(std::forward<Token>(token));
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
  std::atomic<bool> failed_{false};
  OneShotEvent cancelledEvent_;  // opened on the io thread once the run is cancelled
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

}  // namespace sandbox
