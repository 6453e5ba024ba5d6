/*
 * Pins the wire form of orders in both directions: what newOrderEnvelope and changeEnvelope write,
 * and what decodeOrderUpdate accepts back. A new order travels on its base topic, a change on that
 * topic plus a command word, and an update on it plus a word for the outcome. Payloads are
 * compared as exact text, so field order and number formatting are part of what is checked. The
 * last test settles which update statuses count as final.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <limits>

#include "order_commands.h"
#include "order_updates.h"

namespace sandbox::ctl {
namespace {

// The caller chooses the topic and newOrderEnvelope puts it into the envelope unchanged. Fields
// left at their defaults, here price and reduceOnly, are omitted from the payload rather than
// written as 0 or false.
TEST(SandboxctlOrders, NewOrdersGoToTheAccountsTopicWithStatusNew) {
  EXPECT_EQ(orderTopic("simv", "desk-a", "BTC-USD"), "order.simv.desk-a.BTC-USD");

  struct Case {
    NewOrder order;
    std::string payload;
  };
  const Case cases[] = {
      {{.id = "o-1", .account = "a", .symbol = "BTC-USD", .side = "buy", .qty = 0.5},
       R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.5,)"
       R"("status":"new"})"},
      {{.id = "o-2",
        .account = "a",
        .symbol = "BTC-USD",
        .side = "sell",
        .qty = 2,
        .price = 99.5,
        .reduceOnly = true},
       R"({"order_id":"o-2","account_id":"a","symbol":"BTC-USD","side":"sell","qty":2,)"
       R"("price":99.5,"reduce_only":true,"status":"new"})"},
  };
  for (const Case& c : cases) {
    const auto env = newOrderEnvelope("ctl", "order.v.a.BTC-USD", c.order);
    ASSERT_TRUE(env.has_value()) << env.error().text;
    EXPECT_EQ(env->Type, "order");
    EXPECT_EQ(env->Source, "ctl");
    EXPECT_EQ(env->Topic, "order.v.a.BTC-USD");
    EXPECT_EQ(env->Version, "1.1");
    EXPECT_EQ(env->Payload, c.payload);
  }
  // JSON has no way to write infinity, so such a quantity yields an error instead of an envelope.
  const NewOrder endless{.id = "o", .qty = std::numeric_limits<double>::infinity()};
  EXPECT_FALSE(newOrderEnvelope("ctl", "t", endless).has_value());
}

// The command word appears twice, as the last word of the topic and as the status, while side and
// qty are still written, as an empty string and 0. Reprice and resize put their value in meta, as
// new_price or new_qty; cancel carries no meta.
TEST(SandboxctlOrders, ChangesNameTheirCommandInTheTopic) {
  struct Case {
    OrderChange change;
    std::string topic;
    std::string payload;
  };
  const Case cases[] = {
      {{.command = OrderCommand::Cancel, .id = "o-1", .account = "a", .symbol = "BTC-USD"},
       "order.v.a.BTC-USD.cancel",
       R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"","qty":0,)"
       R"("status":"cancel"})"},
      {{.command = OrderCommand::Reprice,
        .id = "o-1",
        .account = "a",
        .symbol = "BTC-USD",
        .value = 101.25},
       "order.v.a.BTC-USD.reprice",
       R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"","qty":0,)"
       R"("status":"reprice","meta":{"new_price":101.25}})"},
      {{.command = OrderCommand::Resize,
        .id = "o-1",
        .account = "a",
        .symbol = "BTC-USD",
        .value = 1e-7},
       "order.v.a.BTC-USD.resize",
       R"({"order_id":"o-1","account_id":"a","symbol":"BTC-USD","side":"","qty":0,)"
       R"("status":"resize","meta":{"new_qty":1e-7}})"},
  };
  for (const Case& c : cases) {
    const auto env = changeEnvelope("ctl", "order.v.a.BTC-USD", c.change);
    ASSERT_TRUE(env.has_value()) << env.error().text;
    EXPECT_EQ(env->Type, "order");
    EXPECT_EQ(env->Topic, c.topic);
    EXPECT_EQ(env->Payload, c.payload);
  }
  // NaN is refused as well, and the error text opens with the command's word.
  const OrderChange nan{.command = OrderCommand::Reprice,
                        .id = "o",
                        .value = std::numeric_limits<double>::quiet_NaN()};
  const auto refused = changeEnvelope("ctl", "t", nan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "reprice: the value must be a finite number");
}

// An envelope is an update only if its type is order and the last word of its topic agrees with
// its status. Partial and filled both arrive on .filled, so there the payload has to tell them
// apart. The status is case-sensitive, and a field of the wrong kind, such as qty given as a
// string, turns the whole envelope down.
TEST(SandboxctlOrders, UpdatesAreKnownByStatusAndTopic) {
  struct Case {
    std::string type;
    std::string topic;
    std::string payload;
    std::optional<UpdateStatus> status;  // nullopt: no update
    std::string baseTopic;
  };
  const std::string b = "order.v.a.BTC-USD";
  const Case cases[] = {
      {"order", b + ".open", R"({"order_id":"o","status":"open"})", UpdateStatus::Open, b},
      {"order", b + ".filled", R"({"order_id":"o","status":"partial"})", UpdateStatus::Partial, b},
      {"order", b + ".filled", R"({"order_id":"o","status":"filled"})", UpdateStatus::Filled, b},
      {"order", b + ".cancelled", R"({"order_id":"o","status":"cancelled"})",
       UpdateStatus::Cancelled, b},
      {"order", b + ".exception", R"({"order_id":"o","status":"exception"})",
       UpdateStatus::Exception, b},
      // Commands, other topics and other kinds are no updates.
      {"order", b, R"({"order_id":"o","status":"new"})", std::nullopt, ""},
      {"order", b + ".cancel", R"({"order_id":"o","status":"cancel"})", std::nullopt, ""},
      {"order", b + ".open", R"({"order_id":"o","status":"filled"})", std::nullopt, ""},
      {"order", b + ".filled", R"({"order_id":"o","status":"Filled"})", std::nullopt, ""},
      {"account", b + ".open", R"({"order_id":"o","status":"open"})", std::nullopt, ""},
      {"order", b + ".open", R"({"order_id":"o","status":"open","qty":"1"})", std::nullopt, ""},
  };
  // One parser serves every decode here, including the one after the loop, which follows a refused
  // payload.
  simdjson::dom::parser parser;
  for (const Case& c : cases) {
    Envelope env;
    env.Type = c.type;
    env.Topic = c.topic;
    env.Payload = c.payload;
    const auto update = decodeOrderUpdate(env, parser);
    SCOPED_TRACE(c.topic + " " + c.payload);
    ASSERT_EQ(update.has_value(), c.status.has_value());
    if (!update) continue;
    EXPECT_EQ(update->status, *c.status);
    EXPECT_EQ(update->baseTopic, c.baseTopic);
    EXPECT_EQ(update->payload.OrderID, "o");
  }

  // An exception also carries meta, from which action and message are lifted into the update.
  Envelope refused;
  refused.Type = "order";
  refused.Topic = b + ".exception";
  refused.Payload = R"({"order_id":"o","status":"exception","meta":{"action":"reprice",)"
                    R"("message":"meta.new_price missing or invalid","source":"simsvc"}})";
  const auto exception = decodeOrderUpdate(refused, parser);
  ASSERT_TRUE(exception.has_value());
  EXPECT_EQ(exception->action, "reprice");
  EXPECT_EQ(exception->message, "meta.new_price missing or invalid");
}

// A partial fill is not final, since more fills can follow it, whereas an exception is.
TEST(SandboxctlOrders, FinalStatuses) {
  const std::pair<UpdateStatus, bool> cases[] = {
      {UpdateStatus::Open, false},     {UpdateStatus::Partial, false},
      {UpdateStatus::Filled, true},    {UpdateStatus::Cancelled, true},
      {UpdateStatus::Exception, true},
  };
  for (const auto& [status, last] : cases) {
    EXPECT_EQ(isFinal(status), last) << statusWord(status);
  }
}

}  // namespace
}  // namespace sandbox::ctl
