/*
 * Checks the one-line texts the tool prints for envelopes: the clock time, the topic and the key
 * fields of the payload. describePayload picks the fields by the envelope's type and falls back to
 * the raw payload when it cannot read it. It also takes a KnownOrders object that carries an
 * order's side, price and quantity from one envelope to the next, so the order of calls matters
 * wherever one object is shared. envelopeLine puts the time and topic in front of that
 * description.
 */
#include "envelope_lines.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <ctime>

#include "support/scoped_env.h"

namespace sandbox::ctl {
namespace {

// Fills in what the description needs and leaves the other fields, the time among them, at their
// defaults.
Envelope with(std::string type, std::string topic, std::string payload) {
  Envelope env;
  env.Type = std::move(type);
  env.Topic = std::move(topic);
  env.Payload = std::move(payload);
  return env;
}

// Covers each type with a payload taken by itself. Absent fields simply drop out of the line: an
// account without positions ends after its equity, and an order with an empty side shows none.
TEST(SandboxctlLines, KeyFieldsOfEachPayload) {
  struct Case {
    std::string type;
    std::string payload;
    std::string want;
  };
  // The snapshot's best prices are found by value, not by position: asks 105006 and 105005 give
  // ask=105005, and levels=4 counts both sides. Order prices keep up to six decimals, so
  // 105001.65732511366 becomes 105001.657325. Account and position money is cut to two with
  // trailing zeros dropped, so 263.4047 becomes 263.4. An empty type is shown as a dash.
  const Case cases[] = {
      {"ticker",
       R"({"symbol":"BTC-USD","price":105004,"best_bid":105003,"best_ask":105005,)"
       R"("last_size":0.12,"side":"buy","volume_24h":1300.5})",
       "BTC-USD 105004 bid=105003 ask=105005"},
      {"snapshot",
       R"({"symbol":"BTC-USD","book":[{"price":105003,"size":1,"side":"bid"},)"
       R"({"price":105002,"size":1,"side":"bid"},{"price":105006,"size":2,"side":"ask"},)"
       R"({"price":105005,"size":2,"side":"ask"}]})",
       "BTC-USD bid=105003 ask=105005 levels=4"},
      {"snapshot", R"({"symbol":"BTC-USD","book":[]})", "BTC-USD levels=0"},
      {"trade", R"({"symbol":"BTC-USD","price":105004.5,"size":0.12,"trade_id":"t"})",
       "BTC-USD 0.12 @ 105004.5"},
      {"order",
       R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"buy","orig_qty":0.5,)"
       R"("qty":0.5,"filled_qty":0.5,"price":105003.25,"status":"filled"})",
       "filled o-1 buy qty=0.5 filled=0.5 price=105003.25"},
      {"order",
       R"({"order_id":"o-2","symbol":"BTC-USD","side":"sell","orig_qty":1,"qty":0.4,)"
       R"("filled_qty":0.4,"leaves_qty":0.6,"price":99,"reduce_only":true,"status":"partial"})",
       "partial o-2 sell qty=0.4 filled=0.4 leaves=0.6 price=99 reduce-only"},
      // No float noise: 1 - 0.66 is 0.33999999999999997.
      {"order",
       R"({"order_id":"o-2","symbol":"BTC-USD","side":"sell","orig_qty":1,"qty":0.66,)"
       R"("filled_qty":0.66,"leaves_qty":0.33999999999999997,"price":105001.65732511366,)"
       R"("status":"partial"})",
       "partial o-2 sell qty=0.66 filled=0.66 leaves=0.34 price=105001.657325"},
      // A liquidation shows its fee and the market price that set it off.
      {"order",
       R"({"order_id":"liq-desk-a-1797412762113","account_id":"desk-a","symbol":"BTC-USD",)"
       R"("side":"sell","orig_qty":5,"qty":5,"filled_qty":5,"price":104835.0532540867,)"
       R"("reduce_only":true,"fee":262.0876331,"status":"liquidated",)"
       R"("meta":{"mark_price":104767.11959993395}})",
       "liquidated liq-desk-a-1797412762113 sell qty=5 filled=5 price=104835.053254 "
       "reduce-only fee=262.09 mark_price=104767.1196"},
      // A command carries no quantity, and its meta's number is shown as the others are.
      {"order",
       R"({"order_id":"o-3","symbol":"BTC-USD","side":"","qty":0,"status":"reprice",)"
       R"("meta":{"new_price":101.50000000000001}})",
       "reprice o-3 new_price=101.5"},
      {"order", R"({"order_id":"o-3","status":"cancel","meta":{"new_price":"soon"}})",
       R"(cancel o-3 new_price="soon")"},
      {"account",
       R"({"account_id":"desk-a","venue":"v","equity":100262.504,"balance":100250,)"
       R"("available_balance":100250,"unrealized_pnl":12.504,"positions":[{"symbol":"BTC-USD",)"
       R"("side":"long","size":0.5,"entry_price":105000.126,"mark_price":105025,)"
       R"("unrealized_pnl":12.504}]})",
       "desk-a balance=100250 equity=100262.5 upnl=12.5 long 0.5 @ 105000.13"},
      {"account", R"({"account_id":"account-1","venue":"v","equity":1e5,"balance":1e5})",
       "account-1 balance=100000 equity=100000"},
      // On margin, with fees and funding.
      {"account",
       R"({"account_id":"desk-a","venue":"v","slippage_pct":0.05,"equity":99441.856,)"
       R"("balance":99683.966,"margin_used":5268.0931,"available_balance":94415.873,)"
       R"("unrealized_pnl":-242.11,"positions":[{"symbol":"BTC-USD","side":"long","size":5,)"
       R"("entry_price":105361.8626,"mark_price":105313.44,"liq_price":104835.0533,)"
       R"("unrealized_pnl":-242.11,"margin":5268.0931,"funding":-52.6293,"fee":177.5347,)"
       R"("fee_percent":0.05,"funding_rate":0.0001,"next_funding_time":1797412765000,)"
       R"("next_funding_amount":-52.6567}],"total_fee":263.4047})",
       "desk-a balance=99683.97 equity=99441.86 upnl=-242.11 margin_used=5268.09 "
       "total_fee=263.4 long 5 @ 105361.86 liq=104835.05 funding=-52.63"},
      {"position",
       R"({"symbol":"BTC-USD","side":"short","size":2,"entry_price":105000,)"
       R"("mark_price":104990.5,"unrealized_pnl":19,"fee_percent":0.1})",
       "BTC-USD short size=2 entry=105000 mark=104990.5 upnl=19 fee%=0.1"},
      {"position", R"({"symbol":"BTC-USD","side":"flat","size":0,"mark_price":105000})",
       "BTC-USD flat size=0 mark=105000"},
      {"position",
       R"({"symbol":"BTC-USD","side":"short","size":5,"entry_price":104935.28,)"
       R"("mark_price":105010,"liq_price":105460.0564,"unrealized_pnl":-373.6,)"
       R"("margin":5246.764,"funding":26.24,"fee":262.338,"fee_percent":0.04,)"
       R"("funding_rate":0.0001,"next_funding_time":1797412775000,"next_funding_amount":52.5})",
       "BTC-USD short size=5 entry=104935.28 mark=105010 liq=105460.06 upnl=-373.6 "
       "margin=5246.76 funding=26.24 fee=262.34 fee%=0.04"},
      // What cannot be read is shown as it came.
      {"ticker", R"({"price":"high"})", R"(ticker {"price":"high"})"},
      {"changes", R"({"op":"upsert"})", R"(changes {"op":"upsert"})"},
      {"", "null", "- null"},
  };
  simdjson::dom::parser parser;
  for (const Case& c : cases) {
    // Fresh for each case, because ids such as o-2 and o-3 appear more than once and a remembered
    // order would change the later line.
    KnownOrders orders;
    EXPECT_EQ(describePayload(with(c.type, "t", c.payload), parser, orders), c.want) << c.payload;
  }
}

// The venue answers a reprice without the order's quantity and a resize without its price, and
// a cancel before any execution shows the price the order was placed with; a run that saw the
// order shows it as it stands.
TEST(SandboxctlLines, OrdersShowTheirCurrentPriceAndQuantity) {
  // Steps build on each other: the wanted text depends on the payloads before it, so they cannot
  // be reordered or run alone.
  struct Step {
    std::string payload;
    std::string want;
  };
  // Follow r1 in account a. It is placed at 100000; the reprice command carries no side, so "buy"
  // comes from memory. The confirmed reprice sets 100500 and the resize sets 0.75, each line
  // filling in what its payload lacks. The cancel then says 100000 but is shown with the current
  // 100500. Repeated, it finds nothing known and leaves the price out, as nothing was filled.
  // Order m-9 was never seen either, yet keeps its price because filled_qty is 0.8.
  const Step steps[] = {
      {R"({"order_id":"r1","account_id":"a","side":"buy","qty":0.5,"price":100000,)"
       R"("status":"new"})",
       "new r1 buy qty=0.5 price=100000"},
      {R"({"order_id":"r1","account_id":"a","side":"buy","orig_qty":0.5,"qty":0.5,)"
       R"("leaves_qty":0.5,"price":100000,"status":"open"})",
       "open r1 buy qty=0.5 leaves=0.5 price=100000"},
      {R"({"order_id":"r1","account_id":"a","status":"reprice","meta":{"new_price":100500}})",
       "reprice r1 buy new_price=100500"},
      {R"({"order_id":"r1","account_id":"a","price":100500,"status":"open",)"
       R"("meta":{"new_price":100500}})",
       "open r1 buy qty=0.5 price=100500 new_price=100500"},
      {R"({"order_id":"r1","account_id":"a","orig_qty":0.75,"qty":0.75,"leaves_qty":0.75,)"
       R"("status":"open","meta":{"new_qty":0.75}})",
       "open r1 buy qty=0.75 leaves=0.75 price=100500 new_qty=0.75"},
      // The same id in another account is another order, of which nothing is known.
      {R"({"order_id":"r1","account_id":"b","side":"sell","orig_qty":1,"qty":1,)"
       R"("leaves_qty":1,"price":7,"status":"cancelled"})",
       "cancelled r1 sell qty=1 leaves=1"},
      {R"({"order_id":"r1","account_id":"a","side":"buy","orig_qty":0.75,"qty":0.75,)"
       R"("leaves_qty":0.75,"price":100000,"status":"cancelled"})",
       "cancelled r1 buy qty=0.75 leaves=0.75 price=100500"},
      // Once it ended, the order is forgotten.
      {R"({"order_id":"r1","account_id":"a","side":"buy","orig_qty":0.75,"qty":0.75,)"
       R"("leaves_qty":0.75,"price":100000,"status":"cancelled"})",
       "cancelled r1 buy qty=0.75 leaves=0.75"},
      {R"({"order_id":"r1","account_id":"a","price":100500,"status":"open",)"
       R"("meta":{"new_price":100500}})",
       "open r1 price=100500 new_price=100500"},
      // After an execution, a cancel's price is the execution's.
      {R"({"order_id":"m-9","account_id":"a","side":"buy","orig_qty":2,"qty":1.2,)"
       R"("filled_qty":0.8,"leaves_qty":1.2,"price":105012.5,"status":"cancelled"})",
       "cancelled m-9 buy qty=1.2 filled=0.8 leaves=1.2 price=105012.5"},
  };
  simdjson::dom::parser parser;
  // Shared by all the steps, unlike in the test above; this is the memory being tested.
  KnownOrders orders;
  for (const Step& step : steps) {
    EXPECT_EQ(describePayload(with("order", "t", step.payload), parser, orders), step.want)
        << step.payload;
  }
}

TEST(SandboxctlLines, ExceptionsShowTheRefusedActionAndWhy) {
  simdjson::dom::parser parser;
  const std::string payload =
      R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"","orig_qty":0,)"
      R"("qty":0,"status":"exception","meta":{"action":"cancel","message":"order not tracked)"
      R"( \u2014 may have filled or service restarted","source":"simsvc"}})";
  KnownOrders orders;
  EXPECT_EQ(describePayload(with("order", "order.v.a.BTC-USD.exception", payload), parser, orders),
            "exception o-1 cancel: order not tracked — may have filled or service restarted");
}

// Local time is the zone's: the tests read it in UTC.
class SandboxctlClock : public ::testing::Test {
 protected:
  // The default initializer of tz_ has already run when this body starts, so tzset sees the UTC
  // setting.
  SandboxctlClock() { ::tzset(); }
  ~SandboxctlClock() override {
    // Ends the override before tzset reads the zone again. Left to the member's own destruction,
    // that would happen after this body, and the C library would keep UTC for later tests.
    tz_.reset();
    ::tzset();
  }
  // Held by pointer so that the destructor can end it early.
  std::unique_ptr<test::ScopedEnv> tz_ = std::make_unique<test::ScopedEnv>("TZ", "UTC");
};

TEST_F(SandboxctlClock, LinesBeginWithTheEnvelopesTimeAndTopic) {
  // Times are nanoseconds since the epoch: 1'700'000'000 seconds falls on 22:13:20 UTC.
  // Milliseconds are cut off, not rounded, so 999'999'999 ns shows as .999 and does not tip into
  // the next second. Zero stands for no time and gives dashes of the same width.
  const std::pair<std::int64_t, std::string> cases[] = {
      {1'700'000'000'123'456'789, "22:13:20.123"},
      {1'700'000'000'000'000'000, "22:13:20.000"},
      {1'700'000'059'999'999'999, "22:14:19.999"},
      {0, "--:--:--.---"},
  };
  for (const auto& [ts, want] : cases) EXPECT_EQ(clockText(ts), want) << ts;

  simdjson::dom::parser parser;
  Envelope env = with("trade", "market.v.BTC-USD.trade",
                      R"({"symbol":"BTC-USD","price":105004,"size":0.12,"trade_id":"t"})");
  // Set by hand, since with leaves it at its default.
  env.TS = 1'700'000'000'123'456'789;
  KnownOrders orders;
  EXPECT_EQ(envelopeLine(env, parser, orders),
            "22:13:20.123 market.v.BTC-USD.trade BTC-USD 0.12 @ 105004");
}

}  // namespace
}  // namespace sandbox::ctl
