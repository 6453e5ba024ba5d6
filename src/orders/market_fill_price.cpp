#include "orders/market_fill_price.h"

#include <algorithm>
#include <memory>

namespace sandbox {

double walkBook(std::span<const BookLevel> levels, double from, double qty, double fallback) {
  if (levels.empty()) return fallback;
  double skip = from;
  double left = qty;
  double cost = 0;
  for (const BookLevel& level : levels) {
    const double available = std::max(level.Size - skip, 0.0);
    skip = std::max(skip - level.Size, 0.0);
    if (available <= 0) continue;
    if (left <= 0) return level.Price;
    const double taken = std::min(available, left);
    // One level gives it all: its price as it stands, without the rounding of an average.
    if (taken == qty) return level.Price;
    cost += taken * level.Price;
    left -= taken;
    if (left <= 0) return cost / qty;
  }
  // Nothing left on the side (or nothing asked for): the last level's price alone.
  if (left == qty) return levels.back().Price;
  return (cost + left * levels.back().Price) / qty;
}

double movedAgainstTaker(double price, std::string_view side, double bps) {
  const double move = bps / 10000;
  return side == "sell" ? price * (1 - move) : price * (1 + move);
}

MarketFillPricer::MarketFillPricer(const Config& cfg, const MarketPrice& market,
                                   const LastBook* book)
    : model_(parseSlippageModel(cfg.Slippage).value_or(SlippageModel::None)),
      bps_(cfg.SlippageBps),
      market_(market),
      book_(book) {}

MarketFillPrices MarketFillPricer::prices(std::string_view side, double qty,
                                          double firstQty) const {
  const double market = market_.load();
  switch (model_) {
    case SlippageModel::None:
      break;
    case SlippageModel::Fixed: {
      const double moved = movedAgainstTaker(market, side, bps_);
      return {moved, moved};
    }
    case SlippageModel::Book: {
      // Both pieces walk the same book: the rest goes on from where the first piece stopped,
      // so the two together cost what the whole order would in one go.
      const std::shared_ptr<const BookSnapshot> book = book_ ? book_->load() : nullptr;
      if (!book) break;
      const std::vector<BookLevel>& levels = side == "sell" ? book->Bids : book->Asks;
      if (firstQty <= 0) {
        const double whole = walkBook(levels, 0, qty, market);
        return {whole, whole};
      }
      return {walkBook(levels, 0, firstQty, market),
              walkBook(levels, firstQty, qty - firstQty, market)};
    }
  }
  return {market, market};
}

}  // namespace sandbox
