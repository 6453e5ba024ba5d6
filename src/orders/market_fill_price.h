#pragma once

#include <span>
#include <string_view>

#include "base/last_book.h"
#include "base/last_market_price.h"
#include "config/config.h"
#include "config/slippage.h"

namespace sandbox {

// The average price of qty taken from one side of a book, best level first, once `from` was
// taken before it: each level gives what the earlier takers left of its size, and the average
// is weighted by what each gives. What the whole side cannot give fills at its last (worst)
// level. An empty side gives the fallback; a qty of 0 or less, the price of the level the walk
// stands at.
double walkBook(std::span<const BookLevel> levels, double from, double qty, double fallback);

// The price moved bps basis points against the taker: up for a buy, down for a sell. Any side
// other than exactly "sell" buys, as it does in the positions.
double movedAgainstTaker(double price, std::string_view side, double bps);

// The prices of a market order's executions: its first firstQty, then the rest. Without a
// partial fill (firstQty 0) both are the price of the whole order.
struct MarketFillPrices {
  double first = 0;
  double rest = 0;
};

// Prices market orders under the configured slippage.
class MarketFillPricer {
 public:
  // book: the last snapshot's book, read by the model `book` only; without one that model
  // fills at the market price.
  MarketFillPricer(const Config& cfg, const MarketPrice& market, const LastBook* book);

  MarketFillPrices prices(std::string_view side, double qty, double firstQty) const;

 private:
  SlippageModel model_;
  double bps_;
  const MarketPrice& market_;
  const LastBook* book_;
};

}  // namespace sandbox
