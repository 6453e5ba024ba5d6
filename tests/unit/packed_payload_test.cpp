#include "orders/packed_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sandbox {
namespace {

// Every member comes back as it went in, whatever the texts' lengths (empty, short, longer than
// two bytes can count together), numbers 0 or not, and with or without a meta; the id and the
// side read in place.
TEST(PackedPayload, GivesBackThePayloadAsItCame) {
  const std::string longText(300, 'x');
  const std::string hugeText(70000, 'y');
  const std::vector<OrderPayload> cases{
      {},
      {.OrderID = "o-1", .Side = "buy", .Qty = 0.5, .Price = 100, .Status = "new"},
      {.OrderID = longText + "id",
       .AccountID = "account-with-a-long-name",
       .Symbol = "BTC-USD",
       .Side = "sell",
       .OrigQty = 1,
       .Qty = 2,
       .FilledQty = 3,
       .LeavesQty = 4,
       .Price = 105000.5,
       .ReduceOnly = true,
       .PostOnly = true,
       .Fee = 1e-7,
       .FeeAsset = "USD",
       .Status = longText,
       .Meta = {{"a", "1"}, {"tag", "\"x\""}}},
      {.OrderID = "", .AccountID = "a", .Side = "", .FeeAsset = longText, .Meta = {{"", "{}"}}},
      {.OrderID = "o-2", .Symbol = hugeText, .Side = "buy", .Fee = 0.5, .Status = "new"},
      {.OrderID = hugeText, .AccountID = hugeText, .Side = "sell", .LeavesQty = 7},
  };
  for (const OrderPayload& p : cases) {
    const PackedPayload packed{p};
    EXPECT_EQ(packed.unpack(), p);
    EXPECT_EQ(packed.orderID(), p.OrderID);
    EXPECT_EQ(packed.side(), p.Side);
  }
  // -0 is kept apart from 0: a quantity written as -0 stays so.
  EXPECT_TRUE(std::signbit(PackedPayload(OrderPayload{.Qty = -0.0}).unpack().Qty));
}

}  // namespace
}  // namespace sandbox
