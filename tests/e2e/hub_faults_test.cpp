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
#include "support/free_port.h"
#include "support/http_request.h"
#include "support/hub_client.h"
#include "support/process.h"
#include "support/stall_relay.h"

namespace sandbox {
namespace {

using namespace std::chrono_literals;
using test::DevhubProcess;
using test::HubClient;
using test::Process;
using test::TempDir;

constexpr auto kWait = 30s;
constexpr const char* kTopic = "order.simv.a.BTC-USD";

std::string marketOrder(const std::string& id, std::size_t noteBytes = 0) {
  std::string meta;
  if (noteBytes > 0) meta = R"(,"meta":{"note":")" + std::string(noteBytes, 'n') + R"("})";
  return R"({"order_id":")" + id +
         R"(","account_id":"a","symbol":"BTC-USD","side":"buy","qty":0.1,"status":"new")" + meta +
         "}";
}

// The platform placing market orders on a thread of its own, one per pause (at most 10,000),
// until stopped.
class OrderStream {
 public:
  OrderStream(std::uint16_t port, std::string prefix, std::size_t noteBytes,
              std::chrono::milliseconds pause)
      : thread_([this, port, prefix = std::move(prefix), noteBytes, pause] {
          HubClient platform(port, {{"X-Service-Name", "platform"}});
          for (int i = 0; sending_ && i < 10000; ++i) {
            const std::string id = prefix + std::to_string(i);
            platform.publish(envelope("platform", "order", kTopic, marketOrder(id, noteBytes)));
            placed_.insert(id);
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~OrderStream() {
    if (thread_.joinable()) stop();
  }
  OrderStream(const OrderStream&) = delete;
  OrderStream& operator=(const OrderStream&) = delete;

  // Stops placing, and returns the ids of the orders placed.
  std::set<std::string> stop() {
    sending_ = false;
    thread_.join();
    return placed_;
  }

 private:
  std::atomic<bool> sending_ = true;
  std::set<std::string> placed_;
  std::thread thread_;
};

// The real service and the real local hub, which the test kills, restarts, freezes and
// resumes, with the platform's clients placing orders and counting the service's fills.
class HubFaults : public ::testing::Test {
 protected:
  // The service connects to the hub, or to a relay in front of it on that port.
  void startService(int fillDelayMinMs, int fillDelayMaxMs, std::uint16_t port = 0) {
    const std::string url =
        port == 0 ? hub_->wsUrl() : "ws://127.0.0.1:" + std::to_string(port) + "/ws";
    adminPort_ = test::freePort();
    dir_.write("manifest.json", R"({"admin":{"port":)" + std::to_string(adminPort_) + "}}");
    const std::string config =
        dir_.write("sandbox.yml", "name: simsvc\nvenue: simv\nlumora_ws_url: " + url +
                                      "\nfill_delay_min_ms: " + std::to_string(fillDelayMinMs) +
                                      "\nfill_delay_max_ms: " + std::to_string(fillDelayMaxMs) +
                                      "\npartial_fill_prob: 0\nreconnect_base_ms: 1000\n"
                                      "reconnect_max_ms: 2000\naccounts:\n  - account_id: a\n");
    service_ =
        std::make_unique<Process>(SANDBOX_BINARY, Process::Options{.args = {"-config", config}});
    ASSERT_TRUE(service_->waitForLine("sandbox: connected cid=", kWait)) << service_->stderrText();
    // The service has subscribed once it answers: a cancel of an unknown order, until one is.
    HubClient probe(hub_->port(), {{"X-Service-Name", "platform-probe"}});
    probe.subscribe("order.simv.>");
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
      probe.publish(envelope("platform", "order", std::string(kTopic) + ".cancel",
                             R"({"order_id":"probe","account_id":"a"})"));
      answered = probe
                     .nextWhere([](const Envelope& e) { return e.Source == "simsvc"; },
                                std::chrono::milliseconds(200))
                     .has_value();
    }
    ASSERT_TRUE(answered) << service_->stderrText();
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

  // A deposit of the amount; the status the admin API answered.
  int deposit(int amount) {
    return test::httpRequest(adminPort_, "POST", "/sandbox/accounts/a/deposit",
                             R"({"amount":)" + std::to_string(amount) + "}")
        .status;
  }

  // The account's deposits so far, from the admin API's listing.
  double deposited() {
    simdjson::dom::parser parser;
    const std::string body = test::httpRequest(adminPort_, "GET", "/sandbox/accounts").body;
    for (const auto account : parser.parse(body).get_array()) {
      if (std::string_view(account["account_id"]) == "a") return double(account["deposited"]);
    }
    ADD_FAILURE() << "account a not listed: " << body;
    return -1;
  }

  TempDir dir_;
  std::uint16_t adminPort_ = 0;
  std::unique_ptr<DevhubProcess> hub_ =
      std::make_unique<DevhubProcess>(DEVHUB_BINARY, DevhubProcess::Options{});
  std::unique_ptr<Process> service_;
};

// Fills that come due while the hub is dead wait in the service and are sent once it is back:
// each order gets exactly one. The hub is killed while no update is on its way to it, so
// nothing can be lost inside the hub and every update must arrive. A deposit made while the
// hub is dead, racing those fills, is applied exactly when it was answered 200.
TEST_F(HubFaults, FillsMadeWhileTheHubIsDeadArriveOnceAfterEachRestart) {
  startService(400, 600);
  const std::uint16_t port = hub_->port();
  constexpr int kRounds = 3;
  constexpr int kOrders = 40;
  int applied = 0;  // the deposits answered 200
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
    for (const int amount : {1 + round, 10 * (round + 1)}) {
      const int status = deposit(amount);
      EXPECT_TRUE(status == 200 || status == 503) << status;
      applied += status == 200 ? amount : 0;
    }
    hub_ = std::make_unique<DevhubProcess>(DEVHUB_BINARY, DevhubProcess::Options{.port = port});
    const auto client = watcher();
    const auto fills = countFills(*client, ids);
    for (const std::string& id : ids) {
      EXPECT_EQ(fills.contains(id) ? fills.at(id) : 0, 1) << "order " << id;
    }
    EXPECT_EQ(fills.size(), ids.size());
  }
  // With the hub back, a deposit is applied and answered at once.
  EXPECT_EQ(deposit(100), 200);
  applied += 100;
  EXPECT_EQ(deposited(), applied);
}

// A frozen hub (SIGSTOP) answers no ping: the service drops the link after its silence limit,
// and once the hub runs again, every order it handed to the service gets exactly one fill,
// however the link's bytes were split between what the hub's side took and what was sent again.
// Orders the hub took from the platform but delivered to the dropped link never reach the
// service: the hub lost them, and they are counted apart.
TEST_F(HubFaults, AFrozenHubIsDroppedWithinFifteenSecondsAndNoFillIsLostOrDoubled) {
  // Fills of the orders taken in the last 1.5 s before the freeze come due while it lasts.
  startService(300, 1500);
  const auto client = watcher();
  OrderStream stream(hub_->port(), "f-", 0, 10ms);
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
  const std::set<std::string> placed = stream.stop();

  // Every order the service will take has come once its log stops growing.
  std::size_t lines = 0;
  for (int i = 0; i < 100 && service_->messages().size() != lines; ++i) {
    lines = service_->messages().size();
    std::this_thread::sleep_for(2s);
  }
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
  // The stream ran: about 100 orders a second before the freeze and after it, fewer when the
  // machine is busy (149 seen with four sanitized tests at once), so the floor asks only that
  // the orders of the half second before the freeze came through.
  EXPECT_GT(received.size(), 50u);
}

// A flood that the account cannot take: while the hub reads nothing, the intake's answers fill
// the socket's buffers and the outbound queue, the intake waits, its queue of commands fills,
// and the link refuses the rest as busy. Once the hub reads again, each command has exactly one
// answer: executed (here: not tracked, for cancels of unknown orders) or "account is busy".
// Long order ids make every answer 2 KB, so the buffers fill within the flood.
TEST_F(HubFaults, AFloodIntoOneAccountGetsOneAnswerPerCommand) {
  test::StallRelay relay(hub_->port());
  startService(0, 0, relay.port());
  const auto client = watcher();
  HubClient platform(hub_->port(), {{"X-Service-Name", "platform"}});
  constexpr int kFlood = 5000;
  relay.hold(true);
  std::set<std::string> ids;
  for (int i = 0; i < kFlood; ++i) {
    const std::string id = std::to_string(i) + "-" + std::string(2000, 'x');
    ids.insert(id);
    platform.publish(envelope("platform", "order", std::string(kTopic) + ".cancel",
                              R"({"order_id":")" + id + R"(","account_id":"a"})"));
  }
  // 10 MB for the hub to read and forward: on a busy machine that takes more than a step.
  platform.sync(kWait);
  std::this_thread::sleep_for(2s);
  relay.hold(false);

  std::map<std::string, std::vector<std::string>> answers;
  std::size_t answered = 0;
  const auto isAnswer = [](const Envelope& e) { return e.Source == "simsvc" && e.Type == "order"; };
  while (answered < ids.size()) {
    const auto env = client->nextWhere(isAnswer, kWait);
    if (!env) break;
    simdjson::dom::parser parser;
    const auto payload = parser.parse(env->Payload);
    const std::string id{std::string_view(payload["order_id"])};
    if (!ids.contains(id)) continue;  // a probe's late answer
    if (answers[id].empty()) ++answered;
    answers[id].push_back(std::string(std::string_view(payload["meta"]["message"])));
  }
  // A second answer would come right behind the first.
  while (const auto env = client->nextWhere(isAnswer, 500ms)) {
    simdjson::dom::parser parser;
    const std::string id{std::string_view(parser.parse(env->Payload)["order_id"])};
    if (ids.contains(id)) answers[id].push_back("late " + env->Topic.str());
  }
  std::size_t busy = 0;
  for (const std::string& id : ids) {
    ASSERT_TRUE(answers.contains(id)) << "no answer for " << id.substr(0, 8) << "; " << answered
                                      << " of " << ids.size() << " answered\n"
                                      << service_->stderrText().substr(0, 3000);
    ASSERT_EQ(answers.at(id).size(), 1u) << id.substr(0, 8);
    const std::string& message = answers.at(id).front();
    if (message == "account is busy") {
      ++busy;
    } else {
      EXPECT_EQ(message, "order not tracked — may have filled or service restarted");
    }
  }
  EXPECT_EQ(answers.size(), ids.size());
  EXPECT_GT(busy, 0u);
  std::cout << "commands refused as busy " << busy << " of " << kFlood << "\n";
}

// A hub that stops reading for 15 seconds but keeps sending is alive: the link stays up, the
// service's writes wait, and once the hub reads again every order it handed over gets its fill,
// exactly once. Orders carry 2 KB each, so the stall fills every buffer on the way.
TEST_F(HubFaults, AHubThatStopsReadingButKeepsSendingGetsEveryFillOnceItReadsAgain) {
  test::StallRelay relay(hub_->port());
  startService(0, 20, relay.port());
  const auto client = watcher();
  OrderStream stream(hub_->port(), "s-", 2048, 3ms);
  std::this_thread::sleep_for(1s);
  relay.hold(true);
  std::this_thread::sleep_for(15s);
  relay.hold(false);
  std::this_thread::sleep_for(1s);
  const std::set<std::string> placed = stream.stop();

  const auto fills = countFills(*client, placed);
  for (const std::string& id : placed) {
    EXPECT_EQ(fills.contains(id) ? fills.at(id) : 0, 1) << "order " << id;
  }
  EXPECT_EQ(fills.size(), placed.size());
  EXPECT_EQ(receivedOrders(), placed);
  const std::string log = service_->stderrText();
  EXPECT_EQ(log.find("sandbox: hub silent"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.find("reconnecting"), std::string::npos) << log.substr(0, 4000);
}

}  // namespace
}  // namespace sandbox
