#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/devhub_process.h"
#include "support/free_port.h"
#include "support/http_request.h"
#include "support/hub_client.h"
#include "support/process.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 20s;
// Buys fill at 200000 and sells at 50000 (limits that cross the market fill at their limit), so
// every sell realises exactly (50000 - 200000) x 0.001 = -150 on the long the buy before it
// opened, and the account's figures say how many of each it has counted.
constexpr double kQty = 0.001;
constexpr double kLossPerSell = -150;

// The account as the admin API shows it.
struct Figures {
  double balance = 0;
  double deposited = 0;
  double realized = 0;
};

Figures accountFigures(std::uint16_t adminPort) {
  const auto reply = test::httpRequest(adminPort, "GET", "/sandbox/accounts");
  EXPECT_EQ(reply.status, 200) << reply.body;
  simdjson::dom::parser parser;
  const simdjson::dom::element account = parser.parse(reply.body).at(0);
  return {double(account["balance"]), double(account["deposited"]),
          double(account["realized_pnl"])};
}

// The service with one account kept in a state file, on a devhub, its admin API on a port of
// its own.
class KeptAccounts : public ::testing::Test {
 protected:
  KeptAccounts() {
    dir_.write("manifest.json", R"({"admin":{"port":)" + std::to_string(adminPort_) + "}}");
    config_ =
        dir_.write("sandbox.yml",
                   fmt::format("name: simsvc\nvenue: simv\nlumora_ws_url: {}\nstate_path: {}\n"
                               "fill_delay_min_ms: 0\nfill_delay_max_ms: 0\npartial_fill_prob: 0\n"
                               "accounts:\n  - account_id: a\n",
                               hub_.wsUrl(), statePath_));
  }

  std::unique_ptr<Process> start() {
    auto service =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config_}});
    EXPECT_TRUE(service->waitForLine("sandbox: admin API listening", kWait))
        << service->stderrText();
    return service;
  }

  TempDir dir_;
  DevhubProcess hub_{DEVHUB_BINARY, {}};
  const std::uint16_t adminPort_ = test::freePort();
  const std::string statePath_ = dir_.path() + "/state.db";
  std::string config_;
};

TEST_F(KeptAccounts, AKilledServiceComesBackWithEveryFillAndDepositItAnnounced) {
  HubClient platform(hub_.port(), {{"X-Service-Name", "platform"}});
  platform.subscribe("order.simv.a.filled");
  auto service = start();
  ASSERT_TRUE(service->waitForLine("sandbox: connected cid=", kWait)) << service->stderrText();

  // Orders and deposits stream in from two threads until the service is killed under them.
  std::atomic<bool> stop{false};
  std::atomic<int> ordersSent{0};
  std::atomic<int> depositsSent{0};
  std::atomic<int> depositsAnswered{0};
  std::thread orders([&] {
    HubClient trader(hub_.port(), {{"X-Service-Name", "trader"}});
    for (int i = 0; i < 5000 && !stop; ++i) {
      const bool buy = i % 2 == 0;
      trader.publish(envelope(
          "trader", "order", "order.simv.a",
          fmt::format(R"({{"order_id":"o{}","account_id":"a","symbol":"BTC-USD","side":"{}",)"
                      R"("qty":{},"price":{},"status":"new"}})",
                      i, buy ? "buy" : "sell", kQty, buy ? 200000 : 50000)));
      ++ordersSent;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread deposits([&] {
    for (int i = 0; i < 5000 && !stop; ++i) {
      ++depositsSent;
      try {
        const auto reply =
            test::httpRequest(adminPort_, "POST", "/sandbox/accounts/a/deposit", R"({"amount":1})");
        if (reply.status == 200) ++depositsAnswered;
      } catch (const std::exception&) {
        return;  // the service is gone
      }
    }
  });

  int buys = 0;
  int sells = 0;
  simdjson::dom::parser parser;
  const auto countFill = [&](const Envelope& e) {
    if (e.Source != "simsvc") return false;
    const std::string_view side = parser.parse(e.Payload)["side"];
    (side == "buy" ? buys : sells) += 1;
    return false;
  };
  // Killed once a good stream of fills has been announced, in the middle of it.
  for (int waits = 0; buys + sells < 200 && waits < 2000; ++waits) {
    platform.nextWhere(countFill, 10ms);
  }
  ASSERT_GE(buys + sells, 200) << service->stderrText();
  service->signal(SIGKILL);
  EXPECT_EQ(service->wait(kWait), 128 + SIGKILL);
  stop = true;
  orders.join();
  deposits.join();
  // What the hub had taken before the kill still arrives.
  platform.nextWhere(countFill, 1s);

  service = start();
  const Figures kept = accountFigures(adminPort_);
  RecordProperty("announced", fmt::format("{} buys, {} sells, {} deposits; kept: deposited {}, "
                                          "realized {}; sent {} orders, {} deposits",
                                          buys, sells, depositsAnswered.load(), kept.deposited,
                                          kept.realized, ordersSent.load(), depositsSent.load()));
  // Everything announced is there; beyond it at most what was booked but not yet announced
  // when the process died.
  EXPECT_GE(kept.deposited, depositsAnswered.load());
  EXPECT_LE(kept.deposited, depositsSent.load());
  EXPECT_EQ(std::fmod(kept.deposited, 1), 0);
  const double sellsKept = kept.realized / kLossPerSell;
  EXPECT_NEAR(sellsKept, std::round(sellsKept), 1e-6);
  EXPECT_GE(std::round(sellsKept), sells);
  EXPECT_LE(std::round(sellsKept), (ordersSent + 1) / 2);
  EXPECT_NEAR(kept.balance, 100000 + kept.deposited + kept.realized, 1e-6);
  EXPECT_TRUE(service->waitForLine("sandbox: state: account a restored: balance ", 1s))
      << service->stderrText();

  // A reset is kept as well.
  ASSERT_EQ(test::httpRequest(adminPort_, "POST", "/sandbox/accounts/a/reset").status, 200);
  service->signal(SIGKILL);
  EXPECT_EQ(service->wait(kWait), 128 + SIGKILL);
  service = start();
  const Figures fresh = accountFigures(adminPort_);
  EXPECT_EQ(fresh.balance, 100000);
  EXPECT_EQ(fresh.deposited, 0);
  EXPECT_EQ(fresh.realized, 0);
}

TEST_F(KeptAccounts, AStateFileThatCannotBeTrustedStopsTheStartAndIsLeftAsItIs) {
  const std::string garbage(5000, 'x');
  std::ofstream(statePath_, std::ios::binary) << garbage;
  Process service(SANDBOX_BINARY, Process::Options{.args = {"-config", config_}});
  EXPECT_EQ(service.wait(kWait), 1);
  EXPECT_TRUE(service.waitForLine("sandbox: state file " + statePath_ +
                                      ": file is not a database; the file is left as it is, and "
                                      "the service stops",
                                  1s))
      << service.stderrText();
  std::ifstream in(statePath_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            garbage);
}

}  // namespace
}  // namespace sandbox
