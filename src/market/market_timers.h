#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include "async/clock.h"
#include "async/periodic_deadline.h"
#include "async/run_context.h"
#include "base/random.h"
#include "config/config.h"

namespace sandbox {

enum class MarketEvent { Ticker, Snapshot, Trade };

// The clock of a market feed: tickers and snapshots on their configured cadences, and trades
// at random delays, each delay starting when the feed re-arms the trade after publishing one.
class MarketTimers {
 public:
  // The cadences and the first trade delay start now, on the clock; the trade delays and the
  // choice among events due together are drawn from the random source.
  MarketTimers(const Config& cfg, Clock& clock, RandomSource& random);

  // Waits for the next event that falls due; of several due together, one is taken at random
  // and the others come on the next calls. A periodic event is moved to its next tick as it is
  // returned; a trade stays due until rearmTrade. nullopt once the run is cancelled.
  boost::asio::awaitable<std::optional<MarketEvent>> next(RunContext& run);

  // Schedules the next trade a random delay from now.
  void rearmTrade();

  RandomSource& random() const { return random_; }

 private:
  Clock& clock_;
  RandomSource& random_;
  PeriodicDeadline ticker_;
  PeriodicDeadline snapshot_;
  Clock::time_point trade_;
};

}  // namespace sandbox
