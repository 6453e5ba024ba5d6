/*
 * Checks the rules that turn an incoming order command into outgoing envelopes, and two helpers
 * that judge a command before it is acted on. Each table row changes a few inputs of one common
 * command, builds the envelope and reads its payload back through viewOrder, where a member left
 * out of the JSON appears as an empty optional. The echoed members and the envelope's fixed fields
 * go through shared checks, so the tables hold only what differs between cases.
 */
#include "protocol/order_updates.h"
#include "orders/order_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "support/order_view.h"

namespace sandbox {
namespace {

using test::OrderView;
using test::viewOrder;

constexpr std::string_view kVenue = "venue-sim";

// A command as it comes in, with quantities that no update keeps as they are.
OrderPayload incoming() {
  // The quantities 9, 8 and 7 stand apart from those the statuses work out, so one that is carried
  // over by mistake is easy to recognise. Qty is left for each test to set.
  return {.OrderID = "o-1",
          .AccountID = "acct",
          .Symbol = "BTC-USD",
          .Side = "sell",
          .OrigQty = 9,
          .FilledQty = 8,
          .LeavesQty = 7,
          .Price = 101.5,
          .ReduceOnly = true,
          .Status = "new",
          .Meta = {{"client", R"("ui")"}, {"new_price", "99"}}};
}

// Updates and exceptions share these fields; only the topic depends on the case.
void expectOrderEnvelope(const Envelope& env, const std::string& topic) {
  EXPECT_EQ(env.Type, "order");
  EXPECT_EQ(env.Version, "1.1");
  EXPECT_EQ(env.Source, "venue-sim");
  EXPECT_TRUE(env.Durable);
  EXPECT_EQ(env.Topic, topic);
}

void expectEchoed(const OrderView& v) {
  EXPECT_EQ(v.orderId, "o-1");
  EXPECT_EQ(v.accountId, "acct");
  EXPECT_EQ(v.symbol, "BTC-USD");
  EXPECT_EQ(v.side, "sell");
  EXPECT_EQ(v.price, 101.5);
  EXPECT_EQ(v.reduceOnly, true);
}

TEST(OrderMessagesBuildUpdate, QuantitiesFollowTheStatus) {
  const struct {
    const char* status;
    double ordered;  // the payload's qty
    // The quantity handed to buildUpdate. Its meaning follows the status: for partial and filled
    // it is the size of this fill, for cancelled it is what was still open. Cancelling 2 with 0.5
    // open therefore reports 1.5 filled, and open does not use it at all.
    double q;
    const char* topic;
    // No value means that the payload leaves the member out, as it does for a quantity of 0:
    // cancelling 2 with 2 still open has no filled quantity.
    std::optional<double> qty, orig, filled, leaves;
  } cases[] = {
      {"open", 3, 5, "order.acct.o-1.open", 3, 3, std::nullopt, 3},
      {"partial", 1, 0.4, "order.acct.o-1.filled", 0.4, 1, 0.4, 1 - 0.4},
      {"filled", 1, 0.6, "order.acct.o-1.filled", 0.6, 1, 1, std::nullopt},
      {"cancelled", 2, 2, "order.acct.o-1.cancelled", 2, 2, std::nullopt, 2},
      {"cancelled", 2, 0.5, "order.acct.o-1.cancelled", 0.5, 2, 1.5, 0.5},
      // Any other status keeps the quantities handed in.
      {"rejected", 3, 5, "order.acct.o-1.rejected", 3, 9, 8, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " of " << c.ordered << " with " << c.q);
    OrderPayload p = incoming();
    p.Qty = c.ordered;
    const auto env = buildUpdate(kVenue, "order.acct.o-1", p, c.status, c.q);
    ASSERT_TRUE(env.has_value()) << env.error().text;
    expectOrderEnvelope(*env, c.topic);
    const OrderView v = viewOrder(env->Payload);
    expectEchoed(v);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.meta, (std::map<std::string, std::string>{{"client", "ui"}, {"new_price", "99"}}));
    EXPECT_EQ(v.qty, c.qty);
    EXPECT_EQ(v.origQty, c.orig);
    EXPECT_EQ(v.filledQty, c.filled);
    EXPECT_EQ(v.leavesQty, c.leaves);
  }
}

TEST(OrderMessagesBuildUpdate, FailsOnANumberWithoutJsonForm) {
  OrderPayload p = incoming();
  p.Qty = 1;
  // NaN passes through the quantity rules and has no JSON form, so the caller gets an error in
  // place of an envelope.
  const auto env =
      buildUpdate(kVenue, "order.acct.o-1", p, "filled", std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(env.has_value());
}

TEST(OrderMessagesBuildException, EchoesThePayloadWithExactlyActionMessageAndSource) {
  const struct {
    const char* what;
    double qty;
    std::map<std::string, std::string> meta;
    const char* action;
    const char* message;
    // The original quantity is taken from the command's qty, replacing the 9 it came with. With a
    // qty of 0 it is left out, although qty itself is still written.
    std::optional<double> orig;
  } cases[] = {
      {"meta replaced",
       2,
       {{"new_price", "99"}, {"note", R"({"k":[1]})"}},
       "cancel",
       "order not tracked — may have filled or service restarted",
       2},
      {"meta added", 0.5, {}, "place", R"(a "quoted" reason \ here)", 0.5},
      {"zero quantity", 0, {}, "resize", "meta.new_qty missing or invalid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrderPayload p = incoming();
    p.Qty = c.qty;
    p.Meta = c.meta;
    const auto env = buildException(kVenue, "order.acct.o-1", p, c.action, c.message);
    ASSERT_TRUE(env.has_value()) << env.error().text;
    expectOrderEnvelope(*env, "order.acct.o-1.exception");
    const OrderView v = viewOrder(env->Payload);
    expectEchoed(v);
    EXPECT_EQ(v.status, "exception");
    EXPECT_EQ(v.qty, c.qty);
    EXPECT_EQ(v.origQty, c.orig);
    EXPECT_EQ(v.filledQty, 8);
    EXPECT_EQ(v.leavesQty, 7);
    // The whole map is compared, so a key of the command's own meta that survived, such as
    // new_price, would fail the case.
    EXPECT_EQ(v.meta, (std::map<std::string, std::string>{
                          {"action", c.action}, {"message", c.message}, {"source", "venue-sim"}}));
  }
}

TEST(OrderMessagesCheckReduceOnly, RefusesOnlyOrdersThatCannotReduceThePosition) {
  const struct {
    const char* what;
    bool reduceOnly;
    // A missing entry and an entry of 0 are different cases: only the entry of 0 counts as flat
    // and is refused for having nothing to reduce.
    std::optional<double> position;  // of BTC-USD; none: the symbol has no entry
    const char* side;
    double qty;
    const char* refusal;
  } cases[] = {
      {"not reduce-only", false, 0, "buy", 1, ""},
      {"symbol without position entry", true, std::nullopt, "buy", 1, ""},
      {"flat", true, 0, "sell", 1, "reduce_only rejected: no open position on BTC-USD to reduce"},
      {"short and sell", true, -1, "sell", 1,
       "reduce_only rejected: position on BTC-USD is already short, a sell would increase it"},
      {"long and buy", true, 1, "buy", 1,
       "reduce_only rejected: position on BTC-USD is already long, a buy would increase it"},
      {"sell larger than the long", true, 2, "sell", 5, ""},
      {"buy against a short", true, -1, "buy", 1, ""},
      {"other side while long", true, 1, "hold", 1, ""},
      {"other side while short", true, -1, "hold", 1, ""},
  };
  for (const auto& c : cases) {
    // The ETH-USD entry is there in each case, to show that a position in another symbol does not
    // stand in for the missing one.
    Positions positions{{"ETH-USD", 3}};
    if (c.position) positions["BTC-USD"] = *c.position;
    const OrderPayload p{
        .Symbol = "BTC-USD", .Side = c.side, .Qty = c.qty, .ReduceOnly = c.reduceOnly};
    EXPECT_EQ(checkReduceOnly(positions, p), c.refusal) << c.what;
  }
}

TEST(OrderMessagesFloatFromMeta, ReadsJsonNumbersOnly) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"1", 1},
      {"-2.5", -2.5},
      {"1e3", 1000},
      {"0", 0},
      {R"("5")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> meta{{"new_price", c.text}};
    EXPECT_EQ(floatFromMeta(meta, "new_price"), c.want) << c.text;
  }
  // A key that is not in the map gives the same empty result as a value that is not a number.
  EXPECT_EQ(floatFromMeta({{"new_qty", "2"}}, "new_price"), std::nullopt);
}

}  // namespace
}  // namespace sandbox
