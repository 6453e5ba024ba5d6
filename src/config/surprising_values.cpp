#include "config/surprising_values.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "config/fill_delay.h"
#include "config/slippage.h"

namespace sandbox {

std::vector<std::string> surprisingValues(const Config& cfg) {
  std::vector<std::string> lines;
  // An order fills in two steps when a uniform draw in [0, 1) is below the probability.
  const double prob = cfg.PartialFillProb;
  if (prob > 1) {
    lines.push_back(fmt::format(
        "config: partial_fill_prob {} is above 1 and acts as 1: every order fills in two steps",
        prob));
  } else if (prob < 0 || std::isnan(prob)) {
    lines.push_back(
        fmt::format("config: partial_fill_prob {} is {} and acts as 0: no order fills "
                    "in two steps",
                    prob, std::isnan(prob) ? "not a number" : "below 0"));
  }
  // A fill waits the minimum plus a draw below the difference of the bounds, or the minimum
  // alone when the maximum is not above it; a wait of 0 or less is none.
  if (cfg.FillDelayMinMs < 0) {
    lines.push_back(
        fmt::format("config: fill_delay_min_ms {} is below 0: an order whose delay is "
                    "drawn below 0 fills at once",
                    cfg.FillDelayMinMs));
  }
  for (const auto& [key, ms] : {std::pair{"fill_delay_min_ms", cfg.FillDelayMinMs},
                                std::pair{"fill_delay_max_ms", cfg.FillDelayMaxMs}}) {
    if (ms > kLongestFillDelayMs || ms < -kLongestFillDelayMs) {
      lines.push_back(fmt::format("config: {} {} is beyond a year either way and counts as {} ms",
                                  key, ms, ms > 0 ? kLongestFillDelayMs : -kLongestFillDelayMs));
    }
  }
  if (cfg.FillDelayMaxMs < cfg.FillDelayMinMs) {
    lines.push_back(fmt::format(
        "config: fill_delay_max_ms {} is below fill_delay_min_ms {}: every fill waits exactly "
        "fill_delay_min_ms",
        cfg.FillDelayMaxMs, cfg.FillDelayMinMs));
  }
  const bool fixedSlippage = parseSlippageModel(cfg.Slippage) == SlippageModel::Fixed;
  if (fixedSlippage && cfg.SlippageBps == 0) {
    lines.emplace_back(
        "config: slippage fixed with slippage_bps 0 moves no fill: market orders fill at the "
        "market price");
  } else if (!fixedSlippage && cfg.SlippageBps != 0) {
    lines.push_back(fmt::format(
        "config: slippage_bps {} moves no fill: only slippage fixed uses it", cfg.SlippageBps));
  }
  // The waits double from the base and stop at the maximum.
  if (cfg.ReconnectMaxMs < cfg.ReconnectBaseMs) {
    lines.push_back(fmt::format(
        "config: reconnect_max_ms {} is below reconnect_base_ms {}: the first retry waits about "
        "{} ms, every later one about {} ms",
        cfg.ReconnectMaxMs, cfg.ReconnectBaseMs, cfg.ReconnectBaseMs, cfg.ReconnectMaxMs));
  }
  return lines;
}

}  // namespace sandbox
