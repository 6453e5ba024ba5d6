/*
 * Replays fills against a position tracker and checks the signed quantity, entry price and
 * realized PnL it builds up, then the payload and JSON made from that state. The first test runs a
 * table of steps through one helper; the second takes one tracker from long to short and checks
 * another that counts as flat. Results accumulate, so the order of fills matters.
 */
#include <gtest/gtest.h>

#include "accounts/position_tracker.h"

namespace sandbox {
namespace {

// Expected values are totals after the fill: a negative qty is a short, and realizedPnL carries
// over from earlier steps.
struct Step {
  fillNotification fill;
  double qty;
  double entryPrice;
  double realizedPnL;
};

void play(const std::vector<Step>& steps, const std::string& name) {
  positionTracker tracker;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    tracker.applyFill(s.fill);
    EXPECT_DOUBLE_EQ(tracker.qty(), s.qty) << name << " step " << i;
    EXPECT_DOUBLE_EQ(tracker.entryPrice(), s.entryPrice) << name << " step " << i;
    EXPECT_DOUBLE_EQ(tracker.realizedPnL(), s.realizedPnL) << name << " step " << i;
  }
}

// Adding averages the entry, (2*100 + 1*130) / 3 = 110; reducing keeps it. Selling 5 at 90 against
// 2 long realizes 2 * (90 - 110) = -40, then opens 3 short at 90.
TEST(PositionTracker, FillsOpenIncreaseReduceReverseAndClose) {
  const std::pair<std::string, std::vector<Step>> cases[] = {
      {"worked sequence",
       {{{"buy", 2, 100}, 2, 100, 0},
        {{"buy", 1, 130}, 3, 110, 0},
        {{"sell", 1, 120}, 2, 110, 10},
        {{"sell", 5, 90}, -3, 90, -30},
        {{"buy", 3, 100}, 0, 0, -60}}},
      {"any side but exactly sell adds",
       {{{"SELL", 1, 100}, 1, 100, 0},
        {{"hold", 1, 200}, 2, 150, 0},
        {{"Sell", 1, 300}, 3, 200, 0}}},
      {"a zero fill changes nothing", {{{"buy", 2, 100}, 2, 100, 0}, {{"sell", 0, 50}, 2, 100, 0}}},
      {"a short reduced by a buy", {{{"sell", 2, 100}, -2, 100, 0}, {{"buy", 1, 90}, -1, 100, 10}}},
      {"a residue below the tolerance closes exactly",
       {{{"buy", 1, 100}, 1, 100, 0}, {{"sell", 1 - 1e-12, 110}, 0, 0, 10 - 10e-12}}},
      {"a residue is folded into the next opening",
       {{{"buy", 1e-10, 100}, 1e-10, 0, 0}, {{"sell", 1, 50}, -1 + 1e-10, 50 / (1 - 1e-10), 0}}},
  };
  for (const auto& [name, steps] : cases) play(steps, name);
}

TEST(PositionTracker, PayloadAndOpenPosition) {
  positionTracker tracker;
  tracker.applyFill({"buy", 2, 110});
  const PositionPayload longPosition = tracker.payload("BTC-USD", 120, 0.1);
  EXPECT_EQ(longPosition.Side, "long");
  EXPECT_EQ(longPosition.Size, 2);
  EXPECT_EQ(longPosition.UnrealizedPnL, 20);
  EXPECT_EQ(openPosition(longPosition), std::vector<PositionPayload>{longPosition});
  std::string json;
  ASSERT_TRUE(appendPositionPayload(json, longPosition).has_value());
  EXPECT_EQ(json,
            R"({"symbol":"BTC-USD","side":"long","size":2,"entry_price":110,"mark_price":120,)"
            R"("unrealized_pnl":20,"fee_percent":0.1})");

  tracker.applyFill({"sell", 3, 100});
  const PositionPayload shortPosition = tracker.payload("BTC-USD", 90, 0);
  EXPECT_EQ(shortPosition.Side, "short");
  EXPECT_EQ(shortPosition.Size, 1);
  EXPECT_EQ(shortPosition.UnrealizedPnL, 10);
  // Cash follows realized PnL, not traded value: 2 bought at 110 and closed at 100 give -20.
  EXPECT_DOUBLE_EQ(tracker.cash(), -20);
  tracker.deposit(500);
  EXPECT_DOUBLE_EQ(tracker.cash(), 480);

  positionTracker flat;
  // A quantity this small stays below the tolerance, so the payload reports flat with size 0.
  flat.applyFill({"buy", 5e-10, 100});
  const PositionPayload flatPosition = flat.payload("BTC-USD", 100, 0.2);
  EXPECT_EQ(flatPosition.Side, "flat");
  EXPECT_EQ(flatPosition.Size, 0);
  EXPECT_EQ(flatPosition.UnrealizedPnL, 0);
  EXPECT_TRUE(openPosition(flatPosition).empty());
  json.clear();
  // A flat position leaves entry_price and unrealized_pnl out of the JSON.
  ASSERT_TRUE(appendPositionPayload(json, positionTracker().payload("BTC-USD", 100, 0.2)));
  EXPECT_EQ(json,
            R"({"symbol":"BTC-USD","side":"flat","size":0,"mark_price":100,"fee_percent":0.2})");
}

}  // namespace
}  // namespace sandbox
