/*
 * Fans one cancellation out to two kinds of waiter: callbacks run at once on the cancelling
 * thread, and tasks wait for an event opened on the io thread. Signals and failures both go
 * through cancel(). The callback mutex covers the change of the flag as well as the list, so a new
 * subscription is either called by cancel() or finds the flag already set.
 */
#include "async/run_context.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace sandbox {

namespace asio = boost::asio;

struct RunContext::Callbacks {
  std::mutex mutex;
  std::list<std::function<void()>> list;
};

struct RunContext::Signals {
  explicit Signals(asio::io_context& io) : set(io) {}
  asio::signal_set set;
};

RunContext::RunContext(asio::io_context& io)
    : io_(io),
      cancelledEvent_(io.get_executor()),
      callbacks_(std::make_unique<Callbacks>()),
      signals_(std::make_unique<Signals>(io)) {}

RunContext::~RunContext() = default;

void RunContext::captureSignals() {
  signals_->set.add(SIGINT);
  signals_->set.add(SIGTERM);
  struct Rearm {
    RunContext* run;
    void operator()(const boost::system::error_code& ec, int) const {
      // Cancelling the set ends the pending wait with an error, which stops the rearming.
      if (ec) return;
      run->cancel();
      run->signals_->set.async_wait(*this);
    }
  };
  signals_->set.async_wait(Rearm{this});
}

void RunContext::releaseSignals() {
  boost::system::error_code ignored;
  signals_->set.cancel(ignored);
  signals_->set.clear(ignored);
}

void RunContext::fail() {
  // Stored before cancelling, so that whoever sees the cancellation made by this call also sees
  // the failure.
  failed_.store(true, std::memory_order_release);
  cancel();
}

void RunContext::cancel() {
  {
    const std::lock_guard lock(callbacks_->mutex);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    for (const auto& fn : callbacks_->list) fn();
  }
  // The event may be used on the io thread only, while cancel() may run on another.
  asio::post(io_, [this] { cancelledEvent_.open(); });
}

RunContext::Subscription RunContext::onCancel(std::function<void()> fn) {
  const std::lock_guard lock(callbacks_->mutex);
  if (cancelled()) fn();
  return Subscription(this, callbacks_->list.insert(callbacks_->list.end(), std::move(fn)));
}

RunContext::Subscription::Subscription(Subscription&& other) noexcept
    : run_(std::exchange(other.run_, nullptr)), it_(other.it_) {}

RunContext::Subscription::~Subscription() {
  // A moved-from handle holds no registration, so it has nothing to remove.
  if (run_ == nullptr) return;
  const std::lock_guard lock(run_->callbacks_->mutex);
  run_->callbacks_->list.erase(it_);
}

}  // namespace sandbox
