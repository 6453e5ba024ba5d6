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
class Fees : public ::testing::Test {
 protected:
  // Starts the venue with these settings of its market, and subscribes the platform.
  void start(const std::string& market) {
    const std::string config = dir_.write(
        "sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_.wsUrl() +
                           "\ncharge_fees: true\nfill_delay_min_ms: 0\nfill_delay_max_ms: 1\n"
                           "partial_fill_prob: 0\naccounts:\n  - account_id: a\n" +
                           market);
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

  // A buy of 0.01: at the market, or limited to a price above 0.
  void buy(const std::string& id, double limit = 0) {
    platform_.publish(
        envelope("platform", "order", "order.simv.a.BTC-USD",
                 R"({"order_id":")" + id +
                     R"(","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.01,"price":)" +
                     fmt::format("{}", limit) + R"(,"status":"new"})"));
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
                      R"("maker_fee_percent":0.02,"taker_fee_percent":0.05}])"),
       .verbose = true}};
  HubClient platform_{hub_.port(), {{"X-Service-Name", "platform"}}};
  std::unique_ptr<Process> service_;
  simdjson::dom::parser parser_;
  std::vector<std::string> payloads_;
};

TEST_F(Fees, AMarketOrderPaysTheTakerFeeOfTheAccountsRoute) {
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

// A market replayed from candles moves on cue: three seconds at 110000, then 90000 until the
// end. A buy limited to 100000 rests without crossing until the fall reaches it, fills at its
// limit and pays the maker fee.
TEST_F(Fees, ALimitTheMarketFallsThroughPaysTheMakerFeeOfTheAccountsRoute) {
  std::vector<Candle> candles;
  for (std::int64_t second = 0; second < 4; ++second) {
    const double price = second < 3 ? 110000 : 90000;
    candles.push_back({.TS = (kMarch1 + second) * 1000,
                       .Open = price,
                       .High = price,
                       .Low = price,
                       .Close = price,
                       .Volume = 1});
  }
  const FakeHttpServer history(test::coinbaseCandles(candles));
  // Candles a second apart at a 250 ms ticker: each candle is four tickers, a second in all.
  start(
      "mode: feed\nhistory_source: coinbase\nhistory_start: 2024-03-01T00:00\n"
      "history_end: 2024-03-01T00:01\nticker_interval_ms: 250\ncoinbase_api_url: " +
      history.url() + "\n");
  buy("l1", 100000);
  EXPECT_EQ(std::string_view(onTopic("order.simv.a.BTC-USD.open")["status"]), "open");
  EXPECT_EQ(double(onTopic("order.simv.a.BTC-USD.filled")["price"]), 100000);
  const double fee = 0.2;  // 0.02 % of 0.01 at 100000; the taker fee would be 0.5
  const auto account = accountWithFees(fee);
  EXPECT_NEAR(double(account["total_fee"]), fee, 1e-9);
  EXPECT_NEAR(double(account["balance"]), 100000 - fee, 1e-9);
  EXPECT_NEAR(double(account["positions"].at(0)["fee"]), fee, 1e-9);
}

}  // namespace
}  // namespace sandbox
