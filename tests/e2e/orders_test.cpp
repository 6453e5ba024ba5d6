#include <gtest/gtest.h>
#include <simdjson.h>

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
                                      "partial_fill_prob: 0\naccounts:\n  - account_id: a\n");
    service_ =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
    ASSERT_TRUE(
        hub_.process().waitForLine(R"(in: {"cmd":"sub","topic":"expiry.simv.\u003e"})", kWait))
        << hub_.process().stderrText().substr(0, 3000);
    platform_.subscribe("order.simv.>");
  }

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
