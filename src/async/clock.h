#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

#include "async/run_context.h"

namespace sandbox {

class ClockTimer;

// The time that the market feed, the order lifecycle, the resting book and the publisher run
// on. The service runs on steadyClock(); a test gives them a clock it moves by hand, so a
// lifecycle is driven event by event instead of by waiting out real delays.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;

 protected:
  friend class ClockTimer;
  // Makes the timer's pending and later waits complete once now() reaches the time.
  virtual void arm(ClockTimer& timer, time_point when) = 0;
  // The timer is going away.
  virtual void forget(ClockTimer& timer) = 0;
  static boost::asio::steady_timer& timerOf(ClockTimer& timer);
};

// The steady clock of the machine.
Clock& steadyClock();

// A one-shot timer on a clock. A wait completes once the clock reaches the expiry, or when it
// is cancelled; either way with an error code the caller ignores, since it tells the two apart
// by the clock. Usable as one branch of a parallel group. Use it on its executor's thread only.
class ClockTimer {
 public:
  ClockTimer(Clock& clock, const boost::asio::any_io_executor& executor,
             Clock::time_point expiry = Clock::time_point::max());
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  // Sets the expiry; a wait pending now completes at once and the caller looks at the clock.
  void expiresAt(Clock::time_point when);
  Clock::time_point expiry() const { return expiry_; }
  Clock& clock() const { return clock_; }

  template <typename Token>
  auto asyncWait(Token&& token) {
    return timer_.async_wait(std::forward<Token>(token));
  }

 private:
  friend class Clock;
  Clock& clock_;
  boost::asio::steady_timer timer_;
  Clock::time_point expiry_;
};

// Sleeps on the clock until a time unless the run is cancelled first; true when the time came.
boost::asio::awaitable<bool> sleepUntilUnlessCancelled(RunContext& run, Clock& clock,
                                                       Clock::time_point when);

// Sleeps on the clock for a duration unless the run is cancelled first; true when it passed.
boost::asio::awaitable<bool> sleepUnlessCancelled(RunContext& run, Clock& clock,
                                                  Clock::duration delay);

}  // namespace sandbox
