/*
 * Ties Asio timers to a replaceable clock. A timer hands itself to its clock when built and on
 * each new expiry, and has the clock forget it when destroyed. The sleeps race such a timer
 * against cancellation and read the outcome from the run and the clock.
 */
#include "async/clock.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/wait_any.h"

namespace sandbox {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

 protected:
  void arm(ClockTimer& timer, time_point when) override { timerOf(timer).expires_at(when); }
  // arm keeps no record of the timer, so there is nothing to drop.
  void forget(ClockTimer&) override {}
};

}  // namespace

boost::asio::steady_timer& Clock::timerOf(ClockTimer& timer) {
  return timer.timer_;
}

Clock& steadyClock() {
  static SteadyClock clock;
  return clock;
}

ClockTimer::ClockTimer(Clock& clock, const boost::asio::any_io_executor& executor,
                       Clock::time_point expiry)
    : clock_(clock), timer_(executor), expiry_(expiry) {
  clock_.arm(*this, expiry);
}

ClockTimer::~ClockTimer() {
  clock_.forget(*this);
}

void ClockTimer::expiresAt(Clock::time_point when) {
  expiry_ = when;
  clock_.arm(*this, when);
}

boost::asio::awaitable<bool> sleepUntilUnlessCancelled(RunContext& run, Clock& clock,
                                                       Clock::time_point when) {
  namespace asio = boost::asio;
  ClockTimer timer(clock, co_await asio::this_coro::executor, when);
  co_await waitAnyOrCancelled(run, timer.asyncWait(asio::deferred));
  // The wait can end early, so the clock is asked; a cancelled run yields false even when the time
  // has come.
  co_return !run.cancelled() && clock.now() >= when;
}

boost::asio::awaitable<bool> sleepUnlessCancelled(RunContext& run, Clock& clock,
                                                  Clock::duration delay) {
  return sleepUntilUnlessCancelled(run, clock, clock.now() + delay);
}

}  // namespace sandbox
