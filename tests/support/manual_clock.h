#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <optional>

#include "async/clock.h"

namespace sandbox::test {

// A clock that moves only when the test moves it: timers fall due as time passes their expiry,
// so a lifecycle is driven event by event and never waits out a real delay. Use it on the
// thread that runs the io_context.
class ManualClock final : public Clock {
 public:
  time_point now() const override { return now_; }

  // Moves time to the given point (never back); the waits of every timer it reaches complete.
  void advanceTo(time_point when);
  void advance(duration by) { advanceTo(now_ + by); }
  // The earliest expiry of an armed timer.
  std::optional<time_point> nextExpiry() const;

  // Runs the io_context until the condition holds, moving time from one timer's expiry to the
  // next whenever nothing else is ready. False when nothing is left that could make it hold, or
  // when it still does not after the limit of clock time.
  bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
                duration limit = std::chrono::minutes(10));
  // Runs the io_context for this much clock time, every timer falling due in order.
  void runFor(boost::asio::io_context& io, duration span);

 protected:
  void arm(ClockTimer& timer, time_point when) override;
  void forget(ClockTimer& timer) override;

 private:
  // Far from the ends of the range, so deadlines computed from it never overflow, and on a
  // whole millisecond.
  time_point now_ = time_point{} + std::chrono::hours(24);
  std::map<ClockTimer*, time_point> armed_;
};

}  // namespace sandbox::test
