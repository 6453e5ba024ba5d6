#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/devhub_process.h"
#include "support/fake_candle_servers.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::FakeHttpServer;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 30s;
constexpr double kTakerPercent = 0.05;
constexpr std::int64_t kMarch1 = 1709251200;  // 2024-03-01T00:00Z

// A venue that charges fees, its hub with one route for the account, and the platform's side.
// The route gives the account an order topic of its own.
class RealisticExecution : public ::testing::Test {
 protected:
  // Starts the venue with these settings besides its defaults, and subscribes the platform.
  void start(const std::string& settings) {
    const std::string config = dir_.write(
        "sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_.wsUrl() +
                           "\ncharge_fees: true\nfill_delay_min_ms: 0\nfill_delay_max_ms: 1\n"
                           "partial_fill_prob: 0\naccounts:\n  - account_id: a\n" +
                           settings);
    service_ =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    ASSERT_TRUE(service_->waitForLine("sandbox: position: seeded route r-a", kWait))
        << service_->stderrText();
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
    ASSERT_TRUE(
        hub_.process().waitForLine(R"(in: {"cmd":"sub","topic":"expiry.simv.\u003e"})", kWait));
    for (const char* pattern : {"order.simv.>", "account.simv.>", "position.simv.>"}) {
      platform_.subscribe(pattern);
    }
  }

  void TearDown() override {
    if (!service_) return;
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }

  // A buy: at the market, or limited to a price above 0.
  void buy(const std::string& id, double limit = 0, double qty = 0.01) {
    platform_.publish(envelope(
        "platform", "order", "order.simv.a.BTC-USD",
        fmt::format(R"({{"order_id":"{}","account_id":"a","symbol":"BTC-USD","side":"buy",)"
                    R"("qty":{},"price":{},"status":"new"}})",
                    id, qty, limit)));
  }

  // The payload of the service's next envelope that the predicate picks.
  simdjson::dom::element next(const std::function<bool(const Envelope&)>& pick) {
    const auto env = platform_.nextWhere(
        [&](const Envelope& e) { return e.Source == "simsvc" && pick(e); }, kWait);
    if (!env) {
      ADD_FAILURE() << "no such envelope\n" << service_->stderrText();
      return parser_.parse(std::string_view("{}"));
    }
    payloads_.push_back(env->Payload);
    return parser_.parse(payloads_.back());
  }

  simdjson::dom::element onTopic(const std::string& topic) {
    return next([&](const Envelope& e) { return e.Topic == topic; });
  }

  // The next account envelope that counts fees of at least that total.
  simdjson::dom::element accountWithFees(double atLeast) {
    return next([&](const Envelope& e) {
      if (e.Type != "account") return false;
      simdjson::dom::parser parser;
      double total = 0;
      return parser.parse(e.Payload)["total_fee"].get_double().get(total) == simdjson::SUCCESS &&
             total >= atLeast * (1 - 1e-12);
    });
  }

  TempDir dir_;
  DevhubProcess hub_{
      DEVHUB_BINARY,
      {.routesFile =
           dir_.write("routes.json",
                      R"([{"route_id":"r-a","account_id":"a","symbol":"BTC-USD","venue":"simv",)"
                      R"("maker_fee_percent":0.02,"taker_fee_percent":0.05,)"
                      R"("topics":{"order":"order.simv.a.BTC-USD"}}])"),
       .verbose = true}};
  HubClient platform_{hub_.port(), {{"X-Service-Name", "platform"}}};
  std::unique_ptr<Process> service_;
  simdjson::dom::parser parser_;
  std::vector<std::string> payloads_;
};

TEST_F(RealisticExecution, AMarketOrderPaysTheTakerFeeOfTheAccountsRoute) {
  // The market stays at its start price, so every figure is known in advance.
  start("price_volatility: 0\nstart_price: 105000\n");
  buy("m1");
  EXPECT_EQ(double(onTopic("order.simv.a.BTC-USD.filled")["price"]), 105000);
  const double fee = 0.525;  // 0.05 % of 0.01 at 105000
  const auto account = accountWithFees(fee);
  EXPECT_NEAR(double(account["total_fee"]), fee, 1e-9);
  EXPECT_NEAR(double(account["balance"]), 100000 - fee, 1e-9);
  EXPECT_NEAR(double(account["available_balance"]), 100000 - fee, 1e-9);
  EXPECT_NEAR(double(account["positions"].at(0)["fee"]), fee, 1e-9);
  const auto position = onTopic("position.simv.r-a.BTC-USD");
  EXPECT_NEAR(double(position["fee"]), fee, 1e-9);
  EXPECT_EQ(double(position["fee_percent"]), kTakerPercent);

  // A second fill adds its own fee; the realised profit and loss stays gross.
  buy("m2");
  const auto second = accountWithFees(2 * fee);
  EXPECT_NEAR(double(second["total_fee"]), 2 * fee, 1e-9);
  EXPECT_NEAR(double(second["balance"]), 100000 - 2 * fee, 1e-9);
}

// A market replayed from candles moves on cue: eight seconds at `before` (time enough for the
// service to connect and take an order), then `after` until the end.
std::vector<Candle> flatThenFall(double before, double after) {
  std::vector<Candle> candles;
  for (std::int64_t second = 0; second < 9; ++second) {
    const double price = second < 8 ? before : after;
    candles.push_back({.TS = (kMarch1 + second) * 1000,
                       .Open = price,
                       .High = price,
                       .Low = price,
                       .Close = price,
                       .Volume = 1});
  }
  return candles;
}

// The settings that replay the candles a history server serves: a second apart at a 250 ms
// ticker, each candle is four tickers, a second in all.
std::string replaying(const FakeHttpServer& history) {
  return "mode: feed\nhistory_source: coinbase\nhistory_start: 2024-03-01T00:00\n"
         "history_end: 2024-03-01T00:01\nticker_interval_ms: 250\ncoinbase_api_url: " +
         history.url() + "\n";
}

// A buy limited to 100000 rests without crossing until the fall reaches it, fills at its limit
// and pays the maker fee.
TEST_F(RealisticExecution, ALimitTheMarketFallsThroughPaysTheMakerFeeOfTheAccountsRoute) {
  const FakeHttpServer history(test::coinbaseCandles(flatThenFall(110000, 90000)));
  start(replaying(history));
  buy("l1", 100000);
  EXPECT_EQ(std::string_view(onTopic("order.simv.a.BTC-USD.open")["status"]), "open");
  EXPECT_EQ(double(onTopic("order.simv.a.BTC-USD.filled")["price"]), 100000);
  const double fee = 0.2;  // 0.02 % of 0.01 at 100000; the taker fee would be 0.5
  const auto account = accountWithFees(fee);
  EXPECT_NEAR(double(account["total_fee"]), fee, 1e-9);
  EXPECT_NEAR(double(account["balance"]), 100000 - fee, 1e-9);
  EXPECT_NEAR(double(account["positions"].at(0)["fee"]), fee, 1e-9);
}

// At 20x with a maintenance margin of 0.5 %, a long of 0.01 at 100000 has a margin of 50 and a
// liquidation price of 100000 × (1 − 1/20 + 0.005) = 95500. The fall to 90000 closes it there.
TEST_F(RealisticExecution, APositionOnMarginIsClosedAtItsLiquidationPriceWhenTheMarketReachesIt) {
  const FakeHttpServer history(test::coinbaseCandles(flatThenFall(100000, 90000)));
  start(replaying(history) + "leverage: 20\nmaintenance_margin_pct: 0.5\n");

  // 30 at 100000 needs 150000 of margin: more than the account has.
  buy("big", 0, 30);
  EXPECT_EQ(std::string_view(onTopic("order.simv.a.BTC-USD.exception")["meta"]["message"]),
            "insufficient margin: order needs 150000.00, available 100000.00 (balance 100000.00 - "
            "position margin 0.00 - open orders' margin 0.00)");

  // A buy resting far below the market stays open through the liquidation.
  buy("rest", 50000);
  EXPECT_EQ(std::string_view(onTopic("order.simv.a.BTC-USD.open")["status"]), "open");
  buy("m1");
  EXPECT_EQ(double(onTopic("order.simv.a.BTC-USD.filled")["price"]), 100000);
  const double openFee = 0.5;
  const auto open = accountWithFees(openFee);
  EXPECT_NEAR(double(open["margin_used"]), 50, 1e-9);
  EXPECT_NEAR(double(open["available_balance"]), 100000 - openFee - 50, 1e-9);
  EXPECT_NEAR(double(open["positions"].at(0)["margin"]), 50, 1e-9);
  EXPECT_NEAR(double(open["positions"].at(0)["liq_price"]), 95500, 1e-9);

  const auto liquidated = onTopic("order.simv.a.BTC-USD.liquidated");
  EXPECT_EQ(std::string_view(liquidated["status"]), "liquidated");
  EXPECT_EQ(std::string_view(liquidated["side"]), "sell");
  EXPECT_EQ(double(liquidated["qty"]), 0.01);
  EXPECT_EQ(double(liquidated["price"]), 95500);
  const double closeFee = 0.4775;  // 0.05 % of 0.01 at 95500
  EXPECT_NEAR(double(liquidated["fee"]), closeFee, 1e-9);
  EXPECT_EQ(double(liquidated["meta"]["mark_price"]), 90000);

  // The account follows: flat, 45 lost and both fees paid.
  const auto after = accountWithFees(openFee + closeFee);
  EXPECT_NEAR(double(after["balance"]), 100000 - 45 - openFee - closeFee, 1e-9);
  EXPECT_FALSE(after["positions"].error() == simdjson::SUCCESS) << payloads_.back();
  EXPECT_FALSE(after["margin_used"].error() == simdjson::SUCCESS) << payloads_.back();

  platform_.publish(envelope("platform", "order", "order.simv.a.BTC-USD.cancel",
                             R"({"order_id":"rest","account_id":"a"})"));
  EXPECT_EQ(std::string_view(onTopic("order.simv.a.BTC-USD.cancelled")["order_id"]), "rest");
}

// Funding every second of the replayed clock (1/3600 of an hour) at 0.01 %: a long of 0.01 at
// 100000 pays 0.1 at each funding time, a whole second of the replayed day, not of today.
TEST_F(RealisticExecution, AnOpenPositionPaysFundingAtTheFundingTimesOfTheReplayedClock) {
  const FakeHttpServer history(test::coinbaseCandles(flatThenFall(100000, 100000)));
  start(replaying(history) +
        "funding_interval_hours: 0.000277777777777778\nfunding_rate: 0.0001\n");
  buy("m1");
  EXPECT_EQ(double(onTopic("order.simv.a.BTC-USD.filled")["price"]), 100000);
  const double fee = 0.5;
  const auto open =
      next([](const Envelope& e) {
        return e.Type == "account" && e.Payload.find("next_funding_time") != std::string::npos;
      })["positions"]
          .at(0);
  const std::int64_t nextTime = std::int64_t(open["next_funding_time"]);
  EXPECT_GE(nextTime, kMarch1 * 1000);
  EXPECT_LE(nextTime, (kMarch1 + 9) * 1000);
  EXPECT_EQ(nextTime % 1000, 0);
  EXPECT_EQ(double(open["funding_rate"]), 0.0001);
  EXPECT_NEAR(double(open["next_funding_amount"]), -0.1, 1e-9);

  const auto paid = next([](const Envelope& e) {
    return e.Type == "account" && e.Payload.find(R"("funding":)") != std::string::npos;
  });
  EXPECT_NEAR(double(paid["positions"].at(0)["funding"]), -0.1, 1e-9);
  EXPECT_NEAR(double(paid["balance"]), 100000 - fee - 0.1, 1e-9);
  EXPECT_GT(std::int64_t(paid["positions"].at(0)["next_funding_time"]), nextTime);
}

}  // namespace
}  // namespace sandbox
