#pragma once

#include <optional>
#include <string_view>

namespace sandbox {

// The largest funding rate, either way: a tenth of the position's notional per interval.
inline constexpr double kMaxFundingRate = 0.1;

// What `funding_rate` says: a fixed rate per interval (0.0001 is 0.01 % of the notional), or
// "random": a rate drawn for each interval around `funding_rate_mean`.
struct FundingRateSetting {
  bool random = false;
  double rate = 0;  // when fixed
};

// The setting a `funding_rate` text names; nullopt for anything but "random" or a decimal
// number within ±kMaxFundingRate.
std::optional<FundingRateSetting> parseFundingRate(std::string_view text);

}  // namespace sandbox
