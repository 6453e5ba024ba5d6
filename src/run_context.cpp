/*
 * Ends the run on a signal or a call to cancel() and wakes the tasks that wait for it. An atomic
 * flag records the end, while a timer that never expires holds the waiters until it is cancelled
 * on the io thread.
 */
#include "run_context.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace sandbox {

namespace asio = boost::asio;

struct RunContext::Waiters {
  explicit Waiters(asio::io_context& io)
      : gate(io, asio::steady_timer::time_point::max()), signals(io) {}
  // Never expires: every task waiting for the end of the run waits on it, and cancelling it
  // wakes them all at once.
  asio::steady_timer gate;
  asio::signal_set signals;
};

RunContext::RunContext(asio::io_context& io) : io_(io), waiters_(std::make_unique<Waiters>(io)) {}

RunContext::~RunContext() = default;

void RunContext::captureSignals() {
  waiters_->signals.add(SIGINT);
  waiters_->signals.add(SIGTERM);
  struct Rearm {
    RunContext* run;
    void operator()(const boost::system::error_code& ec, int) const {
      // releaseSignals cancels the pending wait, which arrives here as an error and ends the
      // rearming.
      if (ec) return;
      run->cancel();
      run->waiters_->signals.async_wait(*this);
    }
  };
  waiters_->signals.async_wait(Rearm{this});
}

void RunContext::releaseSignals() {
  boost::system::error_code ignored;
  waiters_->signals.cancel(ignored);
  waiters_->signals.clear(ignored);
}

void RunContext::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  // The timer is not safe to share between threads, so its cancel is posted to the io thread.
  asio::post(io_, [this] { waiters_->gate.cancel(); });
}

asio::awaitable<void> RunContext::done() {
  // Cancelling the timer wakes only waits already pending; a wait begun afterwards would never
  // end.
  if (cancelled()) co_return;
  co_await waiters_->gate.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace sandbox
