/*
 * Pins the JSON form of an order payload in both directions: encoding is compared with whole
 * strings, decoding is checked member by member. One order is encoded, filled in further and
 * encoded again, so the second text shows where each added member lands. Decoding works on a
 * simdjson parser that the caller supplies and can use again after a failed read.
 */
#include "protocol/order_payload.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <limits>

namespace sandbox {
namespace {

TEST(OrderPayload, WritesMembersInOrderAndLeavesOutEmptyOnes) {
  OrderPayload order{
      .OrderID = "o-1", .Symbol = "BTC-USD", .Side = "buy", .Qty = 0.5, .Status = "open"};
  EXPECT_EQ(*encodeOrderPayload(order),
            R"({"order_id":"o-1","symbol":"BTC-USD","side":"buy","qty":0.5,"status":"open"})");

  order.AccountID = "a";
  order.OrigQty = 1;
  order.FilledQty = 0.25;
  order.LeavesQty = 0.75;
  order.Price = 105000.5;
  order.ReduceOnly = true;
  order.PostOnly = true;
  order.Fee = 1e-7;
  order.FeeAsset = "USD";
  // Meta values are JSON texts and go out unchanged, so 99.5 stays a number. The keys come out
  // sorted.
  order.Meta = {{"z", "[1,2]"}, {"new_price", "99.5"}, {"a<b", "\"x\""}};
  EXPECT_EQ(*encodeOrderPayload(order),
            R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"buy","orig_qty":1,)"
            R"("qty":0.5,"filled_qty":0.25,"leaves_qty":0.75,"price":105000.5,"reduce_only":true,)"
            R"("post_only":true,"fee":1e-7,"fee_asset":"USD","status":"open",)"
            R"("meta":{"a\u003cb":"x","new_price":99.5,"z":[1,2]}})");

  // Infinity has no JSON form: the encoding as a whole fails.
  order.Qty = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encodeOrderPayload(order).has_value());
}

TEST(OrderPayload, ReadsCommandsByTheReadingRules) {
  simdjson::dom::parser parser;
  // Names match in any case, null leaves Price at 0, and the unknown member extra is passed over.
  const auto order = decodeOrderPayload(
      R"({"ORDER_ID":"o-9","Account_Id":"b","qty":2,"price":null,"Reduce_Only":true,)"
      R"("meta":{"new_qty":3.5,"note":{"k":[true]}},"extra":1})",
      parser);
  ASSERT_TRUE(order.has_value()) << order.error().text;
  EXPECT_EQ(order->OrderID, "o-9");
  EXPECT_EQ(order->AccountID, "b");
  EXPECT_EQ(order->Qty, 2);
  EXPECT_EQ(order->Price, 0);
  EXPECT_TRUE(order->ReduceOnly);
  EXPECT_EQ(order->Meta.at("new_qty"), "3.5");
  EXPECT_EQ(order->Meta.at("note"), R"({"k":[true]})");

  for (const char* bad : {R"({"qty":"2"})", R"({"reduce_only":1})", "[]", "\"text\"", "{"}) {
    EXPECT_FALSE(decodeOrderPayload(bad, parser).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sandbox
