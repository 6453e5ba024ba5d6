/*
 * Tries the exact word random first, then a number that must use up the whole text: -0.1 passes,
 * while 0.01% and +0.01 give nullopt.
 */
#include "config/funding_rate.h"

#include <charconv>
#include <cmath>

namespace sandbox {

std::optional<FundingRateSetting> parseFundingRate(std::string_view text) {
  if (text == "random") return FundingRateSetting{.random = true};
  double rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Written so that a NaN fails too.
  if (!(std::abs(rate) <= kMaxFundingRate)) return std::nullopt;
  return FundingRateSetting{.rate = rate};
}

}  // namespace sandbox
