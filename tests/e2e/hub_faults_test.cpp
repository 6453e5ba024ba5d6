#include <gtest/gtest.h>
#include <simdjson.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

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
constexpr const char* kTopic = "order.simv.a.BTC-USD";

std::string marketOrder(const std::string& id) {
  return R"({"order_id":")" + id +
         R"(","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.1,"status":"new"})";
}

// The real service and the real local hub, which the test kills, restarts, freezes and
// resumes, with the platform's clients placing orders and counting the service's fills.
class HubFaults : public ::testing::Test {
 protected:
  void startService(int fillDelayMinMs, int fillDelayMaxMs) {
    const std::string config =
        dir_.write("sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + hub_->wsUrl() +
                                      "\nfill_delay_min_ms: " + std::to_string(fillDelayMinMs) +
                                      "\nfill_delay_max_ms: " + std::to_string(fillDelayMaxMs) +
                                      "\npartial_fill_prob: 0\nreconnect_base_ms: 1000\n"
                                      "reconnect_max_ms: 2000\naccounts:\n  - account_id: a\n");
    service_ =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
    ASSERT_TRUE(
        hub_->process().waitForLine(R"(in: {"cmd":"sub","topic":"expiry.simv.\u003e"})", kWait));
  }

  void TearDown() override {
    if (!service_) return;
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait(kWait), 0) << service_->stderrText();
  }

  // A client of the platform that reads the service's order updates.
  std::unique_ptr<HubClient> watcher() {
    auto client =
        std::make_unique<HubClient>(hub_->port(), Headers{{"X-Service-Name", "platform-watch"}});
    client->subscribe("order.simv.>");
    return client;
  }

  // Reads "filled" updates until every expected order has one, then a little longer so that a
  // second one would show; returns the count per order id.
  std::map<std::string, int> countFills(HubClient& client, const std::set<std::string>& expected) {
    std::map<std::string, int> fills;
    std::size_t filledExpected = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    auto quietUntil = std::chrono::steady_clock::time_point::max();
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || now >= quietUntil) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min(deadline, quietUntil) - now);
      const auto env = client.nextWhere(
          [](const Envelope& e) { return e.Source == "simsvc" && e.Topic.ends_with(".filled"); },
          left);
      if (!env) break;
      simdjson::dom::parser parser;
      const std::string id(std::string_view(parser.parse(env->Payload)["order_id"]));
      if (++fills[id] == 1 && expected.contains(id)) ++filledExpected;
      if (filledExpected == expected.size() &&
          quietUntil == std::chrono::steady_clock::time_point::max()) {
        quietUntil = std::chrono::steady_clock::now() + 1s;
      }
    }
    return fills;
  }

  // True once the service has logged `count` lines that begin with the text.
  bool waitForLines(const std::string& text, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      std::size_t seen = 0;
      for (const std::string& line : service_->messages()) seen += line.starts_with(text) ? 1 : 0;
      if (seen >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The ids of the orders the service received, from its log lines.
  std::set<std::string> receivedOrders() {
    std::set<std::string> ids;
    for (const std::string& line : service_->messages()) {
      constexpr std::string_view kPrefix = "sandbox: order ";
      if (!line.starts_with(kPrefix) || !line.ends_with("(limit=false)")) continue;
      const std::string_view rest = std::string_view(line).substr(kPrefix.size());
      ids.emplace(rest.substr(0, rest.find(' ')));
    }
    return ids;
  }

  TempDir dir_;
  std::unique_ptr<DevhubProcess> hub_ =
      std::make_unique<DevhubProcess>(DEVHUB_BINARY, DevhubProcess::Options{.verbose = true});
  std::unique_ptr<Process> service_;
};

// Fills that come due while the hub is dead wait in the service and are sent once it is back:
// each order gets exactly one. The hub is killed while no update is on its way to it, so
// nothing can be lost inside the hub and every update must arrive.
TEST_F(HubFaults, FillsMadeWhileTheHubIsDeadArriveOnceAfterEachRestart) {
  startService(400, 600);
  const std::uint16_t port = hub_->port();
  constexpr int kRounds = 3;
  constexpr int kOrders = 40;
  for (int round = 0; round < kRounds; ++round) {
    std::set<std::string> ids;
    {
      HubClient platform(port, {{"X-Service-Name", "platform"}});
      for (int i = 0; i < kOrders; ++i) {
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
        ids.insert(id);
        platform.publish(envelope("platform", "order", kTopic, marketOrder(id)));
      }
      // The intake takes commands in order: the last one's line means all were taken.
      ASSERT_TRUE(service_->waitForLine(
          "sandbox: order r" + std::to_string(round) + "-" + std::to_string(kOrders - 1), kWait))
          << service_->stderrText();
    }
    hub_->process().signal(SIGKILL);
    hub_->process().wait(kWait);
    hub_ = std::make_unique<DevhubProcess>(DEVHUB_BINARY,
                                           DevhubProcess::Options{.verbose = true, .port = port});
    const auto client = watcher();
    const auto fills = countFills(*client, ids);
    for (const std::string& id : ids) {
      EXPECT_EQ(fills.contains(id) ? fills.at(id) : 0, 1) << "order " << id;
    }
    EXPECT_EQ(fills.size(), ids.size());
  }
}

// A frozen hub (SIGSTOP) answers no ping: the service drops the link after its silence limit,
// and once the hub runs again, every order it handed to the service gets exactly one fill,
// however the link's bytes were split between what the hub's side took and what was sent again.
// Orders the hub took from the platform but delivered to the dropped link never reach the
// service: the hub lost them, and they are counted apart.
TEST_F(HubFaults, AFrozenHubIsDroppedWithinFifteenSecondsAndNoFillIsLostOrDoubled) {
  startService(0, 20);
  const auto client = watcher();
  std::atomic<bool> sending = true;
  std::set<std::string> placed;
  std::thread sender([&] {
    HubClient platform(hub_->port(), {{"X-Service-Name", "platform"}});
    for (int i = 0; sending && i < 3000; ++i) {
      const std::string id = "f-" + std::to_string(i);
      platform.publish(envelope("platform", "order", kTopic, marketOrder(id)));
      placed.insert(id);
      std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(1s);
  hub_->process().signal(SIGSTOP);
  const auto frozen = std::chrono::steady_clock::now();
  const bool dropped = service_->waitForLine("sandbox: hub silent for ", 20s);
  const auto detected = std::chrono::steady_clock::now() - frozen;
  hub_->process().signal(SIGCONT);
  ASSERT_TRUE(dropped) << service_->stderrText();
  EXPECT_LE(detected, 15s);
  ASSERT_TRUE(waitForLines("sandbox: connected cid=", 2)) << service_->stderrText();
  std::this_thread::sleep_for(1s);
  sending = false;
  sender.join();

  const std::set<std::string> received = receivedOrders();
  const auto fills = countFills(*client, received);
  for (const std::string& id : received) {
    EXPECT_EQ(fills.contains(id) ? fills.at(id) : 0, 1) << "order " << id;
  }
  for (const auto& [id, count] : fills) EXPECT_TRUE(received.contains(id)) << id;
  std::size_t lostByTheHub = 0;
  for (const std::string& id : placed) lostByTheHub += received.contains(id) ? 0 : 1;
  std::cout << "orders placed " << placed.size() << ", received by the service " << received.size()
            << ", lost inside the hub " << lostByTheHub << "\n";
  EXPECT_GT(received.size(), 150u);
}

}  // namespace
}  // namespace sandbox
