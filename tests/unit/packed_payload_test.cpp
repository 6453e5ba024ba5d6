#include "orders/packed_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sandbox {
namespace {

// Every member comes back as it went in, whatever the texts' lengths (empty, within a string's
// own buffer, far beyond it) and with or without a meta; the id and the side read in place.
TEST(PackedPayload, GivesBackThePayloadAsItCame) {
  const std::string longText(300, 'x');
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
  };
  for (const OrderPayload& p : cases) {
    const PackedPayload packed{p};
    EXPECT_EQ(packed.unpack(), p);
    EXPECT_EQ(packed.orderID(), p.OrderID);
    EXPECT_EQ(packed.side(), p.Side);
  }
}

}  // namespace
}  // namespace sandbox
