#pragma once

#include <optional>
#include <string_view>

#include "config/config.h"

namespace sandbox {

// How a market order's fill price departs from the market price.
enum class SlippageModel {
  None,   // the market price
  Fixed,  // slippage_bps against the taker
  Book,   // the book of the last snapshot, walked from its best level
};

// The model a `slippage` value names; nullopt for any other text.
std::optional<SlippageModel> parseSlippageModel(std::string_view text);

// What the account envelope shows as slippage_pct: the fixed move in percent. The book's move
// depends on each order's size and on the book of the moment, so it has no one figure: 0.
double slippagePercent(const Config& cfg);

}  // namespace sandbox
