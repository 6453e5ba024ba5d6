#pragma once

#include <chrono>

namespace sandbox {

// A timer that keeps its own cadence: ticks fall due at the start plus whole periods, and
// ticks missed while the owner was busy are dropped, not made up.
class PeriodicDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  PeriodicDeadline(Clock::time_point start, Clock::duration period)
      : period_(period), next_(start + period) {}

  Clock::time_point next() const { return next_; }
  // Moves past a delivered tick to the first due time after now.
  void advance(Clock::time_point now);

 private:
  Clock::duration period_;
  Clock::time_point next_;
};

}  // namespace sandbox
