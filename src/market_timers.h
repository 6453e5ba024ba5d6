#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include "config.h"
#include "run_context.h"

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

enum class MarketEvent { Ticker, Snapshot, Trade };

// The clock of a market feed: tickers and snapshots on their configured cadences, and trades
// at random delays, each delay starting when the feed re-arms the trade after publishing one.
class MarketTimers {
 public:
  using Clock = std::chrono::steady_clock;
  // The cadences and the first trade delay start now.
  explicit MarketTimers(const Config& cfg);

  // Waits for the next event that falls due; of several due together, one is taken at random
  // and the others come on the next calls. A periodic event is moved to its next tick as it is
  // returned; a trade stays due until rearmTrade. nullopt once the run is cancelled.
  boost::asio::awaitable<std::optional<MarketEvent>> next(RunContext& run);

  // Schedules the next trade a random delay from now.
  void rearmTrade();

 private:
  MarketTimers(const Config& cfg, Clock::time_point start);

  PeriodicDeadline ticker_;
  PeriodicDeadline snapshot_;
  Clock::time_point trade_;
};

}  // namespace sandbox
