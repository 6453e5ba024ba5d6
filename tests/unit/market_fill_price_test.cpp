/*
 * Checks the price at which a market order fills. walkBook averages the book levels an order
 * consumes, movedAgainstTaker shifts a price by basis points, and MarketFillPricer chooses a model
 * by cfg.Slippage, reading the current market price and the last stored book. An order may fill in
 * two pieces, and under the book model the second continues where the first stopped.
 */
#include "orders/market_fill_price.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sandbox {
namespace {

// Price, then size, best ask first, 1.75 in all. The expected averages of the buy cases are built
// from these levels.
const std::vector<BookLevel> kAsks = {{101, 0.5}, {102, 1}, {104, 0.25}};

TEST(WalkBook, AveragesTheLevelsItTakesByTheSizeTakenFromEach) {
  const struct {
    const char* what;
    std::vector<BookLevel> levels;
    double from, qty, want;
  } cases[] = {
      {"within the best level", kAsks, 0, 0.4, 101},
      {"the best level exactly", kAsks, 0, 0.5, 101},
      {"into the second level", kAsks, 0, 1, (0.5 * 101 + 0.5 * 102) / 1},
      {"every level", kAsks, 0, 1.75, (0.5 * 101 + 1 * 102 + 0.25 * 104) / 1.75},
      {"beyond the side: the rest at the last level", kAsks, 0, 3,
       (0.5 * 101 + 1 * 102 + 0.25 * 104 + 1.25 * 104) / 3},
      {"after an earlier piece, from where it stopped", kAsks, 0.3, 0.6,
       (0.2 * 101 + 0.4 * 102) / 0.6},
      {"after an earlier piece that took whole levels", kAsks, 1.5, 0.5,
       (0.25 * 104 + 0.25 * 104) / 0.5},
      {"after an earlier piece that took the whole side", kAsks, 2, 1, 104},
      {"nothing asked: the level the walk stands at", kAsks, 0.5, 0, 102},
      {"an empty side: the fallback", {}, 0, 1, 99.5},
      {"bids, best first", {{99, 0.1}, {98, 0.3}}, 0, 0.2, (0.1 * 99 + 0.1 * 98) / 0.2},
  };
  // 99.5 is the fallback and shows only when the side is empty. With from 0.3 and qty 0.6, the
  // walk skips 0.3 of the first level, takes the 0.2 left there at 101 and then 0.4 at 102. Size
  // beyond the book is priced at the last level.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(walkBook(c.levels, c.from, c.qty, 99.5), c.want) << c.what;
  }
}

TEST(MovedAgainstTaker, BuysPayMoreAndSellsGetLess) {
  const struct {
    const char* side;
    double bps, want;
  } cases[] = {
      {"buy", 10, 100 * 1.001},
      {"sell", 10, 100 * 0.999},
      {"sell", 0, 100},
      {"BUY", 25, 100.25},  // any side other than exactly "sell" buys
  };
  // A basis point is a hundredth of a percent, so 25 of them on 100 add 0.25 to a buy.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(movedAgainstTaker(100, c.side, c.bps), c.want) << c.side << " " << c.bps;
  }
}

TEST(MarketFillPricer, PricesBothPiecesOfAMarketOrderUnderEachModel) {
  // The market price lies between the best bid of 99 and the best ask of 101, so a result of 100
  // can't be mistaken for a book price.
  const MarketPrice market(100);
  LastBook book;
  const struct {
    const char* what;
    const char* model;
    bool snapshot;
    const char* side;
    double qty, firstQty;
    MarketFillPrices want;
  } cases[] = {
      {"none", "none", true, "buy", 1, 0, {100, 100}},
      {"fixed, whole", "fixed", true, "buy", 1, 0, {100.2, 100.2}},
      {"fixed, both pieces alike", "fixed", true, "sell", 1, 0.4, {99.8, 99.8}},
      {"book before any snapshot", "book", false, "buy", 1, 0, {100, 100}},
      {"book, whole", "book", true, "buy", 1, 0, {101.5, 101.5}},
      {"book, the rest goes on down the book",
       "book",
       true,
       "buy",
       1,
       0.4,
       {101, (0.1 * 101 + 0.5 * 102) / 0.6}},
      {"book, a sell walks the bids",
       "book",
       true,
       "sell",
       0.3,
       0,
       {(0.1 * 99 + 0.2 * 98) / 0.3, (0.1 * 99 + 0.2 * 98) / 0.3}},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.Slippage = c.model;
    // 20 basis points of 100 are 0.2, hence 100.2 and 99.8 under "fixed". The "none" and "book"
    // rows expect no trace of it.
    cfg.SlippageBps = 20;
    // Stored anew for each case, so none sees the book of the one before. With a null snapshot the
    // book model falls back to the market price.
    book.store(c.snapshot ? std::make_shared<const BookSnapshot>(
                                BookSnapshot{.Bids = {{99, 0.1}, {98, 1}}, .Asks = kAsks})
                          : nullptr);
    const MarketFillPricer pricer(cfg, market, &book);
    // With firstQty 0 the order is whole and both prices are its one average, 101.5 for a buy of
    // 1. With 0.4 first, that piece costs 101 and the other 0.6 takes 0.1 at 101 and 0.5 at 102.
    const MarketFillPrices got = pricer.prices(c.side, c.qty, c.firstQty);
    EXPECT_DOUBLE_EQ(got.first, c.want.first) << c.what;
    EXPECT_DOUBLE_EQ(got.rest, c.want.rest) << c.what;
  }
}

}  // namespace
}  // namespace sandbox
