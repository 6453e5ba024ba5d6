#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <csignal>

#include "support/devhub_process.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;
constexpr const char* kTopic = "order.simv.a.BTC-USD";

// The platform's side of the order flow: it places and changes orders and reads the service's
// answers.
class OrderFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string config =
        dir_.write("sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_.wsUrl() +
                                      "\nfill_delay_min_ms: 50\nfill_delay_max_ms: 60\n"
                                      "partial_fill_prob: 0\naccounts:\n  - account_id: a\n" +
                                      settings());
    service_ =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
    ASSERT_TRUE(
        hub_.process().waitForLine(R"(in: {"cmd":"sub","topic":"expiry.simv.\u003e"})", kWait))
        << hub_.process().stderrText().substr(0, 3000);
    platform_.subscribe("order.simv.>");
  }

  // More configuration keys, for a fixture that needs them.
  virtual std::string settings() const { return ""; }

  void TearDown() override {
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }

  void publish(const std::string& topic, const std::string& payload) {
    platform_.publish(envelope("platform", "order", topic, payload));
  }

  // The service's next order envelope on the topic, parsed.
  simdjson::dom::element answer(const std::string& topic) {
    const auto env = platform_.nextWhere(
        [&](const Envelope& e) { return e.Source == "simsvc" && e.Topic == topic; }, kWait);
    if (!env) {
      ADD_FAILURE() << "no answer on " << topic << "\n" << service_->stderrText();
      return parser_.parse(std::string_view("{}"));
    }
    answers_.push_back(env->Payload);
    return parser_.parse(answers_.back());
  }

  TempDir dir_;
  test::DevhubProcess hub_{DEVHUB_BINARY, {.verbose = true}};
  HubClient platform_{hub_.port(), {{"X-Service-Name", "platform"}}};
  std::unique_ptr<Process> service_;
  simdjson::dom::parser parser_;
  std::vector<std::string> answers_;
};

std::string order(const std::string& id, const std::string& side, const std::string& extra = "") {
  return R"({"order_id":")" + id + R"(","account_id":"a","symbol":"BTC-USD","side":")" + side +
         R"(","qty":0.5,"status":"new")" + extra + "}";
}

TEST_F(OrderFlow, AMarketOrderFillsAtTheMarketPrice) {
  publish(kTopic, order("m1", "buy"));
  const auto filled = answer(std::string(kTopic) + ".filled");
  EXPECT_EQ(std::string_view(filled["status"]), "filled");
  EXPECT_EQ(std::string_view(filled["order_id"]), "m1");
  EXPECT_EQ(double(filled["qty"]), 0.5);
  EXPECT_EQ(double(filled["filled_qty"]), 0.5);
  EXPECT_GE(double(filled["price"]), 1000);
  ASSERT_TRUE(
      service_->waitForLine("sandbox: order m1 filled (partial=0.0000 remaining=0.5000)", kWait));
}

TEST_F(OrderFlow, ALimitOrderRestsIsRepricedAndFillsAtItsLimit) {
  publish(kTopic, order("l1", "sell", R"(,"price":1000000000)"));
  const auto open = answer(std::string(kTopic) + ".open");
  EXPECT_EQ(double(open["leaves_qty"]), 0.5);
  publish(std::string(kTopic) + ".reprice",
          R"({"order_id":"l1","account_id":"a","qty":0.5,"meta":{"new_price":1}})");
  const auto repriced = answer(std::string(kTopic) + ".open");
  EXPECT_EQ(double(repriced["price"]), 1);
  const auto filled = answer(std::string(kTopic) + ".filled");
  EXPECT_EQ(double(filled["price"]), 1);
  EXPECT_EQ(std::string_view(filled["side"]), "sell");
}

TEST_F(OrderFlow, CancelsAndExpiriesOfRestingAndUnknownOrders) {
  publish(kTopic, order("r1", "buy", R"(,"price":1)"));
  publish(kTopic, order("r2", "buy", R"(,"price":1)"));
  answer(std::string(kTopic) + ".open");
  answer(std::string(kTopic) + ".open");
  publish(std::string(kTopic) + ".cancel", R"({"order_id":"r1","account_id":"a"})");
  const auto cancelled = answer(std::string(kTopic) + ".cancelled");
  EXPECT_EQ(std::string_view(cancelled["order_id"]), "r1");
  EXPECT_EQ(double(cancelled["leaves_qty"]), 0.5);
  EXPECT_EQ(double(cancelled["price"]), 1);
  // An expiry notice comes on its own family and is answered on the order's topic.
  publish("expiry.simv.a.BTC-USD", R"({"order_id":"r2","account_id":"a"})");
  EXPECT_EQ(std::string_view(answer(std::string(kTopic) + ".cancelled")["order_id"]), "r2");
  publish(std::string(kTopic) + ".cancel", R"({"order_id":"r1","account_id":"a"})");
  const auto exception = answer(std::string(kTopic) + ".exception");
  EXPECT_EQ(std::string_view(exception["meta"]["action"]), "cancel");
  EXPECT_EQ(std::string_view(exception["meta"]["message"]),
            "order not tracked — may have filled or service restarted");
  EXPECT_EQ(std::string_view(exception["meta"]["source"]), "simsvc");
}

}  // namespace
}  // namespace sandbox

namespace sandbox {
namespace {

TEST_F(OrderFlow, FillsMoveTheAccountByTheRealisedProfitAndGuardReduceOnly) {
  platform_.subscribe("account.simv.>");
  publish(kTopic, order("b1", "buy"));
  const double bought = double(answer(std::string(kTopic) + ".filled")["price"]);
  // Long now: a reduce-only buy would increase the position.
  publish(kTopic, order("b2", "buy", R"(,"reduce_only":true)"));
  const auto refused = answer(std::string(kTopic) + ".exception");
  EXPECT_EQ(std::string_view(refused["meta"]["message"]),
            "reduce_only rejected: position on BTC-USD is already long, a buy would increase it");
  EXPECT_EQ(std::string_view(refused["meta"]["action"]), "place");

  publish(kTopic, order("s1", "sell", R"(,"reduce_only":true)"));
  const double sold = double(answer(std::string(kTopic) + ".filled")["price"]);
  // The first account envelope after the closing fill that is flat again carries the profit.
  const auto flat = platform_.nextWhere(
      [](const Envelope& e) {
        return e.Topic == "account.simv.a" && e.Payload.find("positions") == std::string::npos;
      },
      kWait);
  ASSERT_TRUE(flat.has_value()) << service_->stderrText();
  const auto account = parser_.parse(flat->Payload);
  EXPECT_NEAR(double(account["balance"]), 100000 + (sold - bought) * 0.5, 1e-6);
}

}  // namespace
}  // namespace sandbox

namespace sandbox {
namespace {

// The order flow with market orders that slip. The market stands still, so a fill's price
// follows from what the market published before it.
class SlippageFlow : public OrderFlow {
 protected:
  // Reads the service's envelopes up to the fill of a market order, and keeps the last market
  // envelope of the type that came before it: the one the fill was priced from.
  struct FillAfter {
    std::string market;
    std::string filled;
  };
  FillAfter fillAfterLast(const std::string& type) {
    const std::string marketTopic = "market.simv.BTC-USD." + type;
    const std::string filledTopic = std::string(kTopic) + ".filled";
    platform_.subscribe(marketTopic);
    FillAfter out;
    while (out.filled.empty()) {
      const auto env = platform_.nextWhere(
          [&](const Envelope& e) { return e.Topic == marketTopic || e.Topic == filledTopic; },
          kWait);
      if (!env) {
        ADD_FAILURE() << "no fill after a " << type << "\n" << service_->stderrText();
        return out;
      }
      if (env->Topic == filledTopic) {
        // A fill before any market envelope of the type tells nothing: the order went too soon.
        EXPECT_FALSE(out.market.empty()) << "filled before any " << type;
        out.filled = env->Payload;
      } else {
        out.market = env->Payload;
        if (!placed_) {
          publish(kTopic, order_);
          placed_ = true;
        }
      }
    }
    return out;
  }

  std::string order_;
  bool placed_ = false;
};

class FixedSlippageFlow : public SlippageFlow {
 protected:
  std::string settings() const override {
    return "price_volatility: 0\nslippage: fixed\nslippage_bps: 10\n";
  }
};

class BookSlippageFlow : public SlippageFlow {
 protected:
  std::string settings() const override { return "price_volatility: 0\nslippage: book\n"; }
};

TEST_F(FixedSlippageFlow, AMarketBuyFillsTenBasisPointsAboveTheMarket) {
  platform_.subscribe("account.simv.a");
  order_ = order("f1", "buy");
  const FillAfter fill = fillAfterLast("ticker");
  const double market = double(parser_.parse(fill.market)["price"]);
  EXPECT_EQ(market, 105000);
  const double price = double(parser_.parse(fill.filled)["price"]);
  EXPECT_EQ(price, market * (1 + 10.0 / 10000));

  // The account shows the figure, and its position the moved price.
  const auto account = platform_.nextWhere(
      [](const Envelope& e) {
        return e.Topic == "account.simv.a" && e.Payload.find("positions") != std::string::npos;
      },
      kWait);
  ASSERT_TRUE(account.has_value()) << service_->stderrText();
  EXPECT_NE(account->Payload.find(R"("slippage_pct":0.1,)"), std::string::npos) << account->Payload;
  const auto parsed = parser_.parse(account->Payload);
  EXPECT_EQ(double(parsed["positions"].at(0)["entry_price"]), price);
}

TEST_F(BookSlippageFlow, AMarketBuyWalksTheAsksOfTheLastSnapshot) {
  platform_.subscribe("account.simv.a");
  // Larger than any one level (2 at most): it takes more than the best ask.
  order_ =
      R"({"order_id":"k1","account_id":"a","symbol":"BTC-USD","side":"buy","qty":2.5,"status":"new"})";
  const FillAfter fill = fillAfterLast("snapshot");
  double left = 2.5;
  double cost = 0;
  double bestAsk = 0;
  double lastAsk = 0;
  const simdjson::dom::array book = parser_.parse(fill.market)["book"];
  for (const auto level : book) {
    if (std::string_view(level["side"]) != "ask") continue;
    lastAsk = double(level["price"]);
    if (bestAsk == 0) bestAsk = lastAsk;
    const double taken = std::min(left, double(level["size"]));
    cost += taken * lastAsk;
    left -= taken;
  }
  ASSERT_GT(bestAsk, 0) << fill.market;
  const double want = (cost + left * lastAsk) / 2.5;
  const double price = double(parser_.parse(fill.filled)["price"]);
  EXPECT_NEAR(price, want, want * 1e-9) << fill.market;
  EXPECT_GT(price, bestAsk);

  // The book's slip has no one figure: the account shows none.
  const auto account =
      platform_.nextWhere([](const Envelope& e) { return e.Topic == "account.simv.a"; }, kWait);
  ASSERT_TRUE(account.has_value()) << service_->stderrText();
  EXPECT_EQ(account->Payload.find("slippage_pct"), std::string::npos) << account->Payload;
}

}  // namespace
}  // namespace sandbox
