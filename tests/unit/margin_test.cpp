/*
 * Pins the margin arithmetic to figures worked out by hand: what a position ties up, where it is
 * liquidated, what an order adds to it and whether an account can bear that order. Quantities of
 * positions are signed, positive for a long and negative for a short, while an order has a side
 * and a positive size. The functions get plain numbers, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orders/margin.h"

namespace sandbox {
namespace {

TEST(Margin, PositionMarginAndLiquidationPrice) {
  const struct {
    const char* what;
    double qty, entry, leverage, maintenancePct;
    double margin, liq;
  } cases[] = {
      {"long at 10x", 1, 100, 10, 0.5, 10, 90.5},
      {"short at 10x", -2, 100, 10, 0.5, 20, 109.5},
      {"long at 1x is liquidated only near 0", 0.5, 105000, 1, 0.5, 52500, 525},
      {"long at 100x with no maintenance margin loses its whole margin", 0.01, 105000, 100, 0, 10.5,
       103950},
      {"flat", 0, 0, 10, 0.5, 0, 0},
  };
  // Margin is |qty| * entry / leverage: 2 * 100 / 10 = 20 for the short. Its liquidation price is
  // 100 * (1 + 1/10 - 0.5/100) = 109.5, and the long mirrors it with 100 * (1 - 0.1 + 0.005) =
  // 90.5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(positionMargin(c.qty, c.entry, c.leverage), c.margin, 1e-9);
    EXPECT_NEAR(liquidationPrice(c.qty, c.entry, c.leverage, c.maintenancePct), c.liq, 1e-9);
  }
}

TEST(Margin, TheMarketReachesTheLiquidationPriceFromTheLosingSideOnly) {
  EXPECT_TRUE(liquidationReached(1, 90.5, 90.5));
  EXPECT_TRUE(liquidationReached(1, 90.5, 80));
  EXPECT_FALSE(liquidationReached(1, 90.5, 90.51));
  EXPECT_TRUE(liquidationReached(-1, 109.5, 109.5));
  EXPECT_FALSE(liquidationReached(-1, 109.5, 109.49));
  // A flat position is never liquidated, even though its price and level are equal here.
  EXPECT_FALSE(liquidationReached(0, 0, 0));
}

TEST(Margin, AnOrderPaysOnlyForThePartThatGrowsThePosition) {
  const struct {
    const char* what;
    bool buy;
    double qty, price, position;
    double margin;
  } cases[] = {
      {"opens a long", true, 2, 100, 0, 20},
      {"adds to a long", true, 2, 100, 3, 20},
      {"reduces a long", false, 2, 100, 3, 0},
      {"closes a long exactly", false, 3, 100, 3, 0},
      {"flips a long to a short of 2", false, 5, 100, 3, 20},
      {"flips a short to a long of 1", true, 4, 100, -3, 10},
  };
  // Leverage is 10 throughout. Selling 5 against a long of 3 closes 3 free of charge and opens a
  // short of 2, so the margin is 2 * 100 / 10 = 20.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(orderMargin(c.buy, c.qty, c.price, c.position, 10), c.margin, 1e-9);
  }
}

TEST(Margin, AnOrderBeyondWhatIsLeftIsRefusedWithTheFigures) {
  const MarginAccount account{.balance = 1000, .positionsMargin = 100};
  // Available is 1000 - 100 - 400 = 500. An order needing exactly that passes, and the empty
  // string means accepted.
  EXPECT_EQ(checkMargin(account, 400, 500), "");
  EXPECT_EQ(checkMargin(account, 400, 500.01),
            "insufficient margin: order needs 500.01, available 500.00 (balance 1000.00 - "
            "position margin 100.00 - open orders' margin 400.00)");
  // An account in debt takes nothing, and a figure that is no number is refused.
  EXPECT_NE(checkMargin(MarginAccount{.balance = -5}, 0, 0.01), "");
  // Each ordered comparison with NaN is false, so a bare "needed > available" check would let it
  // pass.
  EXPECT_NE(checkMargin(account, 0, std::numeric_limits<double>::quiet_NaN()), "");
}

}  // namespace
}  // namespace sandbox
