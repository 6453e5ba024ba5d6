#include <gtest/gtest.h>
#include <simdjson.h>

#include <csignal>
#include <string>

#include "support/devhub_process.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 30s;
constexpr double kTakerPercent = 0.05;

// A venue that charges fees, its hub with one route for the account, and the platform's side.
class Fees : public ::testing::Test {
 protected:
  void SetUp() override {
    // The market stays at its start price, so every figure is known in advance.
    const std::string config = dir_.write(
        "sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_.wsUrl() +
                           "\ncharge_fees: true\nfill_delay_min_ms: 0\nfill_delay_max_ms: 1\n"
                           "partial_fill_prob: 0\nprice_volatility: 0\nstart_price: 105000\n"
                           "accounts:\n  - account_id: a\n");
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
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }

  // A market buy of 0.01.
  void buy(const std::string& id) {
    platform_.publish(envelope(
        "platform", "order", "order.simv.a.BTC-USD",
        R"({"order_id":")" + id +
            R"(","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.01,"status":"new"})"));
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

// A resting limit's maker fee needs a market that moves on cue; the unit tests of the order
// manager and the publisher cover it.
TEST_F(Fees, AMarketOrderPaysTheTakerFeeOfTheAccountsRoute) {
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

}  // namespace
}  // namespace sandbox
