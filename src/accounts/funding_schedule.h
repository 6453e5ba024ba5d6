#pragma once

#include <cstdint>
#include <map>

#include "base/market_time.h"
#include "base/random.h"
#include "config/config.h"
#include "config/funding_rate.h"

namespace sandbox {

// When funding is paid and at what rate, the same for every account: at every whole multiple
// of the interval since the Unix epoch (00:00, 08:00 and 16:00 UTC for 8 hours), on the
// machine's clock or, in a replay, on the replayed clock. Used on the io thread only.
class FundingSchedule {
 public:
  // replayed: the replay's clock, or none to go by the machine's.
  FundingSchedule(const Config& cfg, RandomSource& random, const MarketTime* replayed);

  bool on() const { return intervalMs_ > 0; }
  // The market's time now, in Unix epoch milliseconds; 0 while a replay has not begun.
  std::int64_t now() const;
  // The first funding time after the time.
  std::int64_t nextAfter(std::int64_t unixMillis) const;
  // The rate paid at a funding time: the fixed rate, or one drawn the first time that funding
  // time is asked for (from a normal distribution around the mean, with the mean's size as its
  // spread, kept within ±0.1), so every account pays the same.
  double rateAt(std::int64_t fundingTime);

 private:
  std::int64_t intervalMs_;
  FundingRateSetting setting_;
  double rate_;  // the fixed rate, or the mean of the drawn ones
  RandomSource& source_;
  const MarketTime* replayed_;
  std::map<std::int64_t, double> drawn_;  // the latest funding times' drawn rates
};

}  // namespace sandbox
